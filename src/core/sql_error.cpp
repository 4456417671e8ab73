// The handler that turns every reported error into a kestrin::SqlError, and the statement in
// flight that the error names.
#include <string>
#include <utility>

#include "core/passwords.hpp"
#include "core/statement_in_flight.hpp"
#include "kestrin/error.hpp"

namespace kestrin {

namespace {

thread_local std::string_view statement_in_flight;

void HideIn(Value& text) {
  if (text.IsText()) text = HidePasswords(text.View());
}

std::string WhatOf(const ErrorRecord& record, const std::string& statement) {
  std::string what = ErrorMessage(record);
  if (!statement.empty()) what += "; statement: " + statement;
  return what;
}

// Takes the record by value, so the caller's own record keeps its texts unchanged.
ErrorRecord WithoutPasswords(ErrorRecord record) {
  HideIn(record.DESCRIPTION);
  HideIn(record.OPERATION);
  return record;
}

}  // namespace

// Guards nest: with "A" in flight, a guard for "B" keeps "A" in previous_ and its destructor puts
// "A" back, so guards must end in the reverse order of their creation.
StatementInFlight::StatementInFlight(std::string_view sql)
    : previous_(std::exchange(statement_in_flight, sql)) {}

StatementInFlight::~StatementInFlight() {
  statement_in_flight = previous_;
}

std::string_view StatementInFlight::Current() {
  return statement_in_flight;
}

SqlError::SqlError(const ErrorRecord& record, std::string_view statement)
    : SqlError(Hidden{WithoutPasswords(record), HidePasswords(statement)}) {}

// The base is initialised before the members, so WhatOf reads the record and statement before they
// are moved from.
SqlError::SqlError(Hidden hidden)
    : Error(WhatOf(hidden.record, hidden.statement)),
      record_(std::move(hidden.record)),
      statement_(std::move(hidden.statement)) {}

// The statement is looked up when an error is raised, on the raising thread; SqlError holds its
// own copy, which outlives the guard during unwinding.
ErrorHandler ThrowErrors() {
  return SetErrorHandler(
      [](ErrorRecord& record) -> Value { throw SqlError(record, StatementInFlight::Current()); });
}

}  // namespace kestrin
