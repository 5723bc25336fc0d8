# Turns the injected scripts into one C++ source at build time:
#   cmake -DOUTPUT=<file.cpp> -DSOURCE_DIR=<dir> -DSCRIPTS=<name>,<name> -P embed_scripts.cmake
# <dir>/<name>.js becomes the std::string_view <name> in namespace yanchu::scripts.
set(body "// Generated from shell/js at build time. Do not edit.\n#include <string_view>\n\nnamespace yanchu::scripts {\n\n")
string(REPLACE "," ";" names "${SCRIPTS}")
foreach(name IN LISTS names)
  set(path "${SOURCE_DIR}/${name}.js")
  file(READ "${path}" text)
  string(FIND "${text}" ")shell_js\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} contains the raw-string delimiter")
  endif()
  string(APPEND body "extern const std::string_view ${name};\nconst std::string_view ${name} = R\"shell_js(${text})shell_js\";\n\n")
endforeach()
string(APPEND body "} // namespace yanchu::scripts\n")
file(WRITE "${OUTPUT}" "${body}")
