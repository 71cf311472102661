# SQLite3 Multiple Ciphers, compiled in as a static library from the amalgamation
# that scripts/setup.sh fetched into .deps/sqlite3mc/ (never committed).
set(SQLITE3MC_DIR "${CMAKE_SOURCE_DIR}/.deps/sqlite3mc")
set(_sqlite3mc_pins
  "sqlite3.c=ad84d2c24540cf62ea27ee414911a32963390769bd031f39a50aec0ad90614a0"
  "sqlite3.h=eae796d67d1a8236ed47b3fff858beb2d2a34f3b7ca0d8b6ea97e21729967374")
foreach(pin IN LISTS _sqlite3mc_pins)
  string(REPLACE "=" ";" pin "${pin}")
  list(GET pin 0 _file)
  list(GET pin 1 _want)
  set(_path "${SQLITE3MC_DIR}/${_file}")
  if(NOT EXISTS "${_path}")
    message(FATAL_ERROR "${_path} is missing: run scripts/setup.sh")
  endif()
  file(SHA256 "${_path}" _have)
  if(NOT _have STREQUAL _want)
    message(FATAL_ERROR "${_path} does not have the pinned SHA-256: run scripts/setup.sh")
  endif()
endforeach()

add_library(sqlite3mc STATIC "${SQLITE3MC_DIR}/sqlite3.c")
target_include_directories(sqlite3mc SYSTEM PUBLIC "${SQLITE3MC_DIR}")
target_compile_definitions(sqlite3mc
  PUBLIC SQLITE_THREADSAFE=1
  PRIVATE CODEC_TYPE=CODEC_TYPE_AES128 HAVE_USLEEP=1 SQLITE_DEFAULT_FILE_PERMISSIONS=0600)
# One large translation unit: no warnings, no debug info, no sanitizers; -O1 in
# Debug keeps the test build quick, -O2 otherwise.
target_compile_options(sqlite3mc PRIVATE -w -g0 $<IF:$<CONFIG:Debug>,-O1,-O2>)
target_link_libraries(sqlite3mc PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)

# Executables that contain the library keep its symbols to themselves.
function(zembo_hide_static_symbols target)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()
