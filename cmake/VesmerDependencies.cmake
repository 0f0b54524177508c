# Finds every library vesmer links, as imported targets. Also included by the installed package
# config, so an application that calls find_package(vesmer) gets the same targets.
include(CMakeFindDependencyMacro)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_dependency(fmt)
find_dependency(spdlog)
find_dependency(nlohmann_json)
find_dependency(date)
find_dependency(CURL)
find_dependency(Protobuf)
find_dependency(PostgreSQL)
# 3.39 is the first with sqlite3_db_name, with which a connection lists the files it attached.
find_dependency(SQLite3 3.39)
find_dependency(cppzmq)
find_dependency(libssh)
find_dependency(OpenSSL)
find_dependency(Snappy)
find_dependency(ZLIB)

pkg_check_modules(vesmer_mariadb REQUIRED IMPORTED_TARGET GLOBAL libmariadb)
pkg_check_modules(vesmer_hiredis REQUIRED IMPORTED_TARGET GLOBAL hiredis)
pkg_check_modules(vesmer_zstd REQUIRED IMPORTED_TARGET GLOBAL libzstd)
pkg_check_modules(vesmer_lz4 REQUIRED IMPORTED_TARGET GLOBAL liblz4)
pkg_check_modules(vesmer_brotli REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec libbrotlienc)
