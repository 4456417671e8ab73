// The C client API, from whichever client library this build links.
#pragma once

#if KESTRIN_EMBEDDED
// The embedded library's header otherwise renames part of the API to the server's internal copy,
// which a program using the library cannot link against.
#define EMBEDDED_LIBRARY
#endif

#include <errmsg.h>
#include <mysql.h>
