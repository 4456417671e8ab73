/*
 * Escapes text for quoting in a statement, through one routine that works with or without a
 * connection, and computes a signed 32-bit AND.
 */
#include "binding/escape.hpp"

#include <cstdint>
#include <string>

#include "binding/handles.hpp"
#include "binding/library.hpp"
#include "kestrin/native.hpp"

namespace kestrin {

namespace binding {

Value EscapeBytes(std::string_view bytes, MYSQL* mysql) {
  if (bytes.empty() || (!mysql && !PrepareConnectionlessCalls())) return Value("");
  // Every byte escapes to at most two, and the client library ends the text with a zero byte.
  std::string escaped(2 * bytes.size() + 1, '\0');
  const unsigned long length =
      mysql ? mysql_real_escape_string(mysql, escaped.data(), bytes.data(), bytes.size())
            : mysql_escape_string(escaped.data(), bytes.data(), bytes.size());
  // This value marks a failure; taken as a length it would reach far past the buffer.
  if (length == static_cast<unsigned long>(-1)) return Value("");
  return Value(std::string_view(escaped.data(), length));
}

}  // namespace binding

using namespace binding;

Value VAL2ESCAPE(Value cText) {
  return EscapeBytes(cText.View(), nullptr);
}

// Escaping sends nothing, so an open stream does not block it; a handle that is not live escapes
// without a connection.
Value MYSQLESCAPE(Value cText, Value hMysql) {
  return EscapeBytes(cText.View(), FindLocalMysql(hMysql));
}

Value MYAND(Value nValue1, Value nValue2) {
  const auto as_32_bits = [](const Value& number) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(number.AsInt()));
  };
  // Bits above 31 are dropped and bit 31 is the sign: 4294967301 with 7 gives 5, -1 with
  // 2147483648 gives -2147483648.
  return Value(
      static_cast<long long>(static_cast<std::int32_t>(as_32_bits(nValue1) & as_32_bits(nValue2))));
}

}  // namespace kestrin
