// Everything public of Kestrin.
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
