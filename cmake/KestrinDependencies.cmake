# Client libraries of MariaDB. Both install their headers under /usr/include/mariadb; the embedded
# server library ships its own copy of mysql.h under server/, which matches its ABI.
find_path(KESTRIN_MARIADB_INCLUDE mysql.h PATH_SUFFIXES mariadb REQUIRED)
find_path(KESTRIN_MARIADBD_INCLUDE mysql.h PATHS ${KESTRIN_MARIADB_INCLUDE}/server NO_DEFAULT_PATH REQUIRED)
find_library(KESTRIN_MARIADB_LIBRARY NAMES mariadb REQUIRED)
find_library(KESTRIN_MARIADBD_LIBRARY NAMES mariadbd REQUIRED)

find_package(Boost 1.74 REQUIRED COMPONENTS stacktrace_backtrace)
