// The process-wide error handler, the message of an error record, the protected block, and the
// class test of the object root.
#include "kestrin/error.hpp"

#include <string>
#include <utility>

#include "kestrin/object.hpp"

namespace kestrin {

namespace {

// A function-local static, so that errors raised while other statics are built still find it.
ErrorHandler& CurrentHandler() {
  static ErrorHandler handler = DefaultErrorHandler;
  return handler;
}

}  // namespace

ErrorHandler SetErrorHandler(ErrorHandler handler) {
  return std::exchange(CurrentHandler(), std::move(handler));
}

Value RaiseError(ErrorRecord& record) {
  // A copy: the handler may replace itself while it runs. An empty handler means the default.
  const ErrorHandler handler = CurrentHandler();
  if (!handler) return DefaultErrorHandler(record);
  return handler(record);
}

std::string ErrorMessage(const ErrorRecord& record) {
  const bool is_error = record.SEVERITY.IsNumber() && record.SEVERITY.AsDouble() > 1;
  std::string message = is_error ? "Error " : "Warning ";
  message += record.SUBSYSTEM.IsText() ? record.SUBSYSTEM.Text() : "???";
  message += '/';
  message += record.SUBCODE.IsNumber() ? record.SUBCODE.Num().Digits() : "???";
  if (record.DESCRIPTION.IsText()) message += "  " + record.DESCRIPTION.Text();
  if (record.FILENAME.IsText() && !record.FILENAME.IsEmpty()) {
    message += ": " + record.FILENAME.Text();
  } else if (record.OPERATION.IsText() && !record.OPERATION.IsEmpty()) {
    message += ": " + record.OPERATION.Text();
  }
  return message;
}

ProtectedBlockGuard::ProtectedBlockGuard()
    : previous_(
          SetErrorHandler([](ErrorRecord& record) -> Value { throw AbandonedBlock(record); })) {}

ProtectedBlockGuard::~ProtectedBlockGuard() {
  SetErrorHandler(std::move(previous_));
}

bool Object::IsKindOf(std::string_view class_name) const {
  return AsciiUpper(class_name) == AsciiUpper(ClassName());
}

}  // namespace kestrin
