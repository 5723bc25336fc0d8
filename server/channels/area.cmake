# WeCom's callback encryption (AES-256-CBC) comes from OpenSSL's libcrypto.
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_link_libraries(yanchu_server_objects PUBLIC PkgConfig::LIBCRYPTO)
