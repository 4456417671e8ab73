# Finds MariaDB's two client libraries and makes an imported target for each, so that Kestrin's
# targets (and the package installed for its users) name these targets instead of the absolute
# paths of one machine:
#   KestrinMariaDB::client    Connector/C (libmariadb), for remote servers
#   KestrinMariaDB::embedded  the embedded server library (libmariadbd), which also reaches remote
#                             servers; its own mysql.h lives under server/ and matches its ABI
# Sets KestrinMariaDB_FOUND, KESTRIN_MARIADB_INCLUDE and KESTRIN_MARIADB_LIBRARY (the client
# library, for code that calls it directly), KESTRIN_MARIADBD_INCLUDE and KESTRIN_MARIADBD_LIBRARY.
find_path(KESTRIN_MARIADB_INCLUDE mysql.h PATH_SUFFIXES mariadb)
find_library(KESTRIN_MARIADB_LIBRARY NAMES mariadb)
if(KESTRIN_MARIADB_INCLUDE)
  find_path(KESTRIN_MARIADBD_INCLUDE mysql.h PATHS ${KESTRIN_MARIADB_INCLUDE}/server NO_DEFAULT_PATH)
endif()
find_library(KESTRIN_MARIADBD_LIBRARY NAMES mariadbd)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(KestrinMariaDB
  REQUIRED_VARS KESTRIN_MARIADB_LIBRARY KESTRIN_MARIADB_INCLUDE KESTRIN_MARIADBD_LIBRARY
                KESTRIN_MARIADBD_INCLUDE)

if(KestrinMariaDB_FOUND)
  foreach(kind client embedded)
    if(kind STREQUAL "client")
      set(library ${KESTRIN_MARIADB_LIBRARY})
      set(include ${KESTRIN_MARIADB_INCLUDE})
    else()
      set(library ${KESTRIN_MARIADBD_LIBRARY})
      set(include ${KESTRIN_MARIADBD_INCLUDE})
    endif()
    if(NOT TARGET KestrinMariaDB::${kind})
      add_library(KestrinMariaDB::${kind} UNKNOWN IMPORTED)
      set_target_properties(KestrinMariaDB::${kind} PROPERTIES IMPORTED_LOCATION ${library}
                                                              INTERFACE_INCLUDE_DIRECTORIES ${include})
    endif()
  endforeach()
endif()
