// What a missing or differently typed argument means. Arguments are positional Values and an
// omitted one arrives undefined; each rule below is the one reading the library gives such an
// argument, so methods name the rule they follow instead of spelling it out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrin/error.hpp"
#include "kestrin/value.hpp"

namespace kestrin::arguments {

// A number where a number is expected: anything else counts as `fallback` (0 when the call
// gives no default).
inline std::int64_t NumberOr(const Value& number, std::int64_t fallback = 0) {
  return number.IsNumber() ? number.AsInt() : fallback;
}

// A switch with a default: anything that is not a logical leaves the default in force.
inline bool LogicalOr(const Value& logical, bool fallback) {
  return logical.IsLogical() ? logical.AsBool() : fallback;
}

// A flag whose default only an omitted argument takes: once given, it is on only when it is
// the logical true.
inline bool FlagOr(const Value& flag, bool omitted) {
  return flag.IsUndefined() ? omitted : flag.AsBool();
}

// Text where text is expected: anything else reads as "". The view lives as long as `text`.
inline std::string_view TextOrEmpty(const Value& text) {
  return text.IsText() ? text.View() : std::string_view();
}

// Text for the client library where anything that is not text gives it no text at all: a null
// pointer (an omitted pattern lists everything, an omitted user or password is the client
// library's default). Holds a copy of the text, because a Value's bytes need not end in a NUL.
class TextOrNull {
 public:
  explicit TextOrNull(const Value& text) : present_(text.IsText()), text_(TextOrEmpty(text)) {}
  // The text ended by a NUL, or null; valid as long as this object.
  const char* get() const { return present_ ? text_.c_str() : nullptr; }

 private:
  bool present_;
  std::string text_;
};

// An omitted argument takes its default; any given value, of whatever type, is used as given.
inline Value OmittedOr(const Value& argument, Value fallback) {
  if (argument.IsUndefined()) return fallback;
  return argument;
}

// The statement builders are stricter: an omitted argument takes its default, and one of
// another type is the caller's programming error, raised with the function's name.
[[noreturn]] inline void WrongArgument(std::string_view function, std::string_view what) {
  throw Error(std::string(function) + ": " + std::string(what));
}

// A builder's flag: omitted gives `fallback`, a logical gives itself, anything else raises.
inline bool RequiredFlagOr(const Value& flag, bool fallback, std::string_view function) {
  if (flag.IsUndefined()) return fallback;
  if (!flag.IsLogical()) WrongArgument(function, "the flag must be logical");
  return flag.AsBool();
}

// A builder's list: omitted is the empty list (null), an array gives its elements (living as
// long as `list`), anything else raises.
inline const Value::Array* RequiredListOrNone(const Value& list, std::string_view function) {
  if (list.IsUndefined()) return nullptr;
  if (!list.IsArray()) WrongArgument(function, "the list must be an array");
  return &list.Elements();
}

// A builder's clause text: omitted is "", a text gives itself (the view lives as long as
// `text`), anything else raises.
inline std::string_view RequiredTextOrEmpty(const Value& text, std::string_view function) {
  if (text.IsUndefined()) return {};
  if (!text.IsText()) WrongArgument(function, "a clause must be text");
  return text.View();
}

}  // namespace kestrin::arguments
