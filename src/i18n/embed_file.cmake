# Turns a binary file into a C++ source that defines it as a byte array, so the program
# carries its fonts and needs no data files at run time.
# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<identifier> -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
# 32 bytes per line, each byte as a hex escape (an escape always ends at the next backslash).
set(line_hex "................................................................")
string(REGEX REPLACE "(${line_hex})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" body "${hex}")
string(REPLACE "\n" "\"\n    \"" body "${body}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${name} by embed_file.cmake; do not edit.
#include <cstddef>

namespace ostrel::embedded {

extern const std::size_t ${SYMBOL}_size;
extern const char ${SYMBOL}[];

const std::size_t ${SYMBOL}_size = ${size};
alignas(16) const char ${SYMBOL}[] =
    \"${body}\";

}  // namespace ostrel::embedded
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
