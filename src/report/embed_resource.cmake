# Turns one file into a C++ source defining its bytes, run at build time:
#   cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DSYMBOL=<name> -P embed_resource.cmake
# The bytes become one string literal of \x escapes (every byte escaped, so no escape runs into the next
# character), which compilers read far faster than an array of integers.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REPEAT "[0-9a-f]" 64 line_of_digits)
string(REGEX REPLACE "(${line_of_digits})" "\\1\n" lines "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${lines}")
string(REPLACE "\n" "\"\n\"" escaped "${escaped}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT}; do not edit.\n"
     "#include <cstddef>\n"
     "namespace qm::report::embedded {\n"
     "extern const char ${SYMBOL}[];\n"
     "extern const std::size_t ${SYMBOL}_size;\n"
     "const char ${SYMBOL}[] =\n\"${escaped}\";\n"
     "const std::size_t ${SYMBOL}_size = ${size};\n"
     "}  // namespace qm::report::embedded\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
