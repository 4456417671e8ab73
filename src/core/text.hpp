// Text helpers that only the library uses; the ones a caller may want too (IsBlankText, TrimText,
// IsUtf8, Utf8Length, Utf8Prefix) are in kestrin/value.hpp. Defined in text.cpp.
#pragma once

#include <string>
#include <string_view>

namespace kestrin {

// ASCII letters folded to lower case; other bytes unchanged.
std::string AsciiLower(std::string_view text);
// ASCII letters folded to upper case; other bytes unchanged.
std::string AsciiUpper(std::string_view text);

}  // namespace kestrin
