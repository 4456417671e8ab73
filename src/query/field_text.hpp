// Texts fitted to a field's width. Texts on our connections are UTF-8, so a width counts
// characters and a cut never splits one; a binary column's value that is not UTF-8 counts bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrin/value.hpp"

namespace kestrin::query {

struct TextMeasure {
  std::size_t length;  // in characters, or in bytes when `in_bytes`
  bool in_bytes;
};

TextMeasure Measure(std::string_view text, bool binary);
// `text` right-padded with blanks, or cut, to `width`.
Bytes FitText(std::string_view text, TextMeasure measure, std::size_t width);

// A BIT column's bytes, most significant first, as the number they form.
inline std::uint64_t BitValue(std::string_view bytes) {
  std::uint64_t value = 0;
  for (char byte : bytes) value = value << 8 | static_cast<unsigned char>(byte);
  return value;
}

}  // namespace kestrin::query
