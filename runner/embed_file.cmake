# Writes OUTPUT, a C++ source that defines the function NAME (namespace kavrist) returning the
# bytes of INPUT:  cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<function> -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
       bytes "${bytes}")
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new"
  "// Made at build time from ${source}; do not edit.\n"
  "#include <cstdint>\n#include <span>\n\nnamespace kavrist {\n\n"
  "namespace {\nconstexpr uint8_t bytes[] = {\n    ${bytes}\n};\n}  // namespace\n\n"
  "std::span<const uint8_t> ${NAME}() { return bytes; }\n\n}  // namespace kavrist\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
