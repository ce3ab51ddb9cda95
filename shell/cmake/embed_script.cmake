# Turns a page script into a C++ header holding it as a string constant.
# Usage: cmake -DINPUT=<file.js> -DOUTPUT=<file.hpp> -DNAME=<identifier> -P embed_script.cmake
file(READ ${INPUT} text)
string(FIND "${text}" ")__page_script__\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE ${OUTPUT} "#pragma once\n// Generated from ${INPUT}.\n#include <string_view>\n\nnamespace shell::scripts {\ninline constexpr std::string_view ${NAME} = R\"__page_script__(${text})__page_script__\";\n}\n")
