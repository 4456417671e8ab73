// A statement sent without waiting for its result, so that the caller can work on an earlier
// result while the server runs the statement and sends its rows. Between the two calls the
// connection takes no other statement.
#pragma once

#include <string_view>

#include "kestrin/value.hpp"

namespace kestrin::binding {

// Sends `statement` on the connection and returns at once; false when it could not be sent (the
// error is then on the connection).
bool SendStatement(const Value& hMysql, std::string_view statement);

// Waits for the result of the statement sent last and stores it, as MYSQLSTORERESULT does: a
// result handle for the caller to free, or 0 when the statement failed or gave no rows (a
// failure leaves its error on the connection).
Value ReadStoredResult(const Value& hMysql);

}  // namespace kestrin::binding
