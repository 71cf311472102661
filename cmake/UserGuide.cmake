# Builds the installed user guide: one HTML page from docs/user-guide.md, converted by
# cmark (CommonMark). Run as
#   cmake -DCMARK=<cmark> -DINPUT=<user-guide.md> -DOUTPUT=<user-guide.html> -P UserGuide.cmake
execute_process(COMMAND "${CMARK}" --to html --smart "${INPUT}"
  OUTPUT_VARIABLE body RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmark failed on ${INPUT}")
endif()
file(WRITE "${OUTPUT}" "<!DOCTYPE html>
<html lang=\"en\"><head><meta charset=\"utf-8\">
<title>Zembo Stats user guide</title>
<style>
body { font-family: sans-serif; max-width: 52em; margin: 2em auto; padding: 0 1em; line-height: 1.45; }
table { border-collapse: collapse; } th, td { border: 1px solid #bbb; padding: .3em .6em; text-align: left; }
code { background: #f2f2f2; padding: 0 .2em; }
</style></head><body>
${body}</body></html>
")
