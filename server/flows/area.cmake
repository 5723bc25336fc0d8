# Condition nodes' regular expressions run on RE2 (linear time in the input).
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
target_link_libraries(yanchu_server_objects PUBLIC PkgConfig::RE2)
