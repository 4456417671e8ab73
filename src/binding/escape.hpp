// Escaping of bytes for use between quotes in a statement, shared by the text and file forms.
#pragma once

#include <string_view>

#include "binding/client.hpp"
#include "kestrin/value.hpp"

namespace kestrin::binding {

// `bytes` escaped for the connection `mysql` (its character set and quoting mode), or without a
// connection when `mysql` is null. "" for no bytes.
Value EscapeBytes(std::string_view bytes, MYSQL* mysql);

}  // namespace kestrin::binding
