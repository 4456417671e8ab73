# What the library itself needs. Test and benchmark frameworks are looked for where those are
# configured, so that building and installing the library needs only these.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
find_package(KestrinMariaDB REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS stacktrace_backtrace)
