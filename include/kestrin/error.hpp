// The library's error model: error records, the process-wide error handler and its default, the
// protected block, and the exception type for programming errors.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "kestrin/value.hpp"

namespace kestrin {

// The record handed to the process-wide error handler.
struct ErrorRecord {
  Value SUBSYSTEM = "";  // "MYSQL", "TKESTRIN" or "BASE"
  Value SUBCODE = 0;     // error number within the subsystem
  Value SEVERITY = 2;    // 2 error, 1 warning
  Value DESCRIPTION = "";
  Value OPERATION = "";
  Value FILENAME = "";
  Value GENCODE = 0;  // 2 for a bound error; 0 for the library's own records
  Value OSCODE = 0;
  Value CANRETRY = false;
  Value CANDEFAULT = false;
};

using ErrorHandler = std::function<Value(ErrorRecord&)>;

// Installs `handler` for the whole process and returns the one it replaces.
ErrorHandler SetErrorHandler(ErrorHandler handler);
// Hands `record` to the current handler. The handler may return (its result is passed back), end
// the program, or throw to abandon a protected block.
Value RaiseError(ErrorRecord& record);

// "Error MYSQL/1045  <description>" and so on: the message the default handler shows.
std::string ErrorMessage(const ErrorRecord& record);
// The handler installed at start: shows the message (waiting for a choice only when standard
// input is a terminal), writes it and the call trace to standard error and exits with status 1.
Value DefaultErrorHandler(ErrorRecord& record);

// Programming errors of the caller (a wrongly typed argument, an index that does not exist).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by the protected block's handler to abandon the block; carries the record.
class AbandonedBlock : public Error {
 public:
  explicit AbandonedBlock(ErrorRecord record)
      : Error(ErrorMessage(record)), record_(std::move(record)) {}
  const ErrorRecord& record() const { return record_; }

 private:
  ErrorRecord record_;
};

// Replaces the process-wide handler with one that abandons the block for as long as the guard
// lives, and puts the previous handler back on every path.
class ProtectedBlockGuard {
 public:
  ProtectedBlockGuard();
  ~ProtectedBlockGuard();
  ProtectedBlockGuard(const ProtectedBlockGuard&) = delete;
  ProtectedBlockGuard& operator=(const ProtectedBlockGuard&) = delete;

 private:
  ErrorHandler previous_;
};

// Runs `body` as a protected block: any error raised through the handler inside it, and any
// kestrin::Error, abandons it. Returns true when the body ran to its end.
template <typename Body>
bool RunProtected(Body&& body) {
  ProtectedBlockGuard guard;
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace kestrin
