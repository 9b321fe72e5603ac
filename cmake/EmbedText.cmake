# Writes a C++ source that holds one ASCII text file as a std::string_view constant.
# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DSYMBOL=<name> -P EmbedText.cmake
# Fails on any byte outside printable ASCII, tab and line feed, so the embedded text is exactly
# the file's bytes and stays plain ASCII.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX MATCHALL ".." bytes "${content}")
set(body "")
set(column 0)
foreach(byte ${bytes})
  math(EXPR value "0x${byte}")
  if(NOT (value EQUAL 9 OR value EQUAL 10 OR (value GREATER_EQUAL 32 AND value LESS 127)))
    message(FATAL_ERROR "${INPUT}: byte 0x${byte} is not printable ASCII, tab or line feed")
  endif()
  string(APPEND body "0x${byte},")
  math(EXPR column "${column} + 1")
  if(column EQUAL 24)
    string(APPEND body "\n")
    set(column 0)
  endif()
endforeach()
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT} at build time; do not edit.\n"
  "#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\n"
  "namespace {\n"
  "constexpr char kBytes[${size} + 1] = {\n${body}0};\n"
  "}  // namespace\n"
  "extern const std::string_view ${SYMBOL}(kBytes, ${size});\n"
  "}  // namespace ${NAMESPACE}\n")
