// Tested by tests/core/value_test.cpp.
#include "core/text.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include "kestrin/value.hpp"

namespace kestrin {

namespace {

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Continuation bytes have the top bits 10: 0xA9 & 0xC0 gives 0x80, while the lead byte 0xC3 gives
// 0xC0.
bool IsUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

// An empty text counts as blank.
bool IsBlankText(std::string_view text) {
  for (char c : text) {
    if (!IsWhite(c)) return false;
  }
  return true;
}

std::string_view TrimText(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsWhite(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && text[end - 1] == ' ') --end;
  return text.substr(begin, end - begin);
}

// Compares with the ASCII range instead of using tolower, so the result does not depend on the
// locale and the bytes of UTF-8 characters stay intact.
std::string AsciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string AsciiUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t continuation = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3;
    } else if (lead >= 0x80) {
      // Reached by stray continuation bytes, by C0 and C1, and by F5 and above, none of which can
      // start a character.
      return false;
    }
    // Keeps text[i + k] inside the text: a final 0xC3 leaves 1 byte where 2 are needed, and 1 <= 1
    // refuses it.
    if (text.size() - i <= continuation) return false;
    for (std::size_t k = 1; k <= continuation; ++k) {
      if (!IsUtf8Continuation(text[i + k])) return false;
    }
    i += continuation + 1;
  }
  return true;
}

// Counts the bytes that start a character, so "é" (C3 A9) counts once; validity is not checked.
std::size_t Utf8Length(std::string_view text) {
  std::size_t characters = 0;
  for (char c : text) {
    if (!IsUtf8Continuation(c)) ++characters;
  }
  return characters;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsUtf8Continuation(text[i])) {
      // Cuts only where a character starts, never inside one: for "aéb" and 2 characters, `seen`
      // reaches 2 at the é and the cut falls at byte 3, before the b.
      if (seen == characters) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

}  // namespace kestrin
