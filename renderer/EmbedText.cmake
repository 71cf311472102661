# Writes OUTPUT, a C++ file defining renderer::NAME as the text of INPUT.
file(READ "${INPUT}" _text)
string(FIND "${_text}" ")zbtext\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\nnamespace renderer {\nextern const char ${NAME}[];\nconst char ${NAME}[] = R\"zbtext(${_text})zbtext\";\n}  // namespace renderer\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
