// Everything public of Kestrin.
//
// Threads: objects and values belong to one thread at a time; any number of server objects may
// work in different threads at once; the error handler is one for the whole process. Each
// header says what holds for its part.
#pragma once

#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/object.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "kestrin/stream.hpp"
#include "kestrin/transaction.hpp"
#include "kestrin/value.hpp"
#include "kestrin/version.hpp"
