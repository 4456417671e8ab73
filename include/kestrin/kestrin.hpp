/// @file
/// Everything public of Kestrin.
///
/// Life: the application owns its server objects (std::shared_ptr). A server object owns its
/// connection and shares the query objects of its register; queries and streams refer to their
/// server object without keeping it alive. Values are value types or shared references
/// (kestrin/value.hpp).
///
/// Threads: objects and values belong to one thread at a time; any number of server objects may
/// work in different threads at once; the error handler is one for the whole process. Each
/// header says what holds for its part.
#pragma once

#include "kestrin/client_options.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/object.hpp"
#include "kestrin/pool.hpp"
#include "kestrin/prepared.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "kestrin/stream.hpp"
#include "kestrin/transaction.hpp"
#include "kestrin/value.hpp"
#include "kestrin/version.hpp"
