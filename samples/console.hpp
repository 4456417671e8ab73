// The demonstration's console output: every line is started, not ended, by CR LF, and values are
// written by fixed text rules. Everything goes to standard output.
#pragma once

#include <initializer_list>
#include <string>

#include "kestrin/value.hpp"

namespace demo {

// How a value is written: texts as they are, numbers right-aligned in their display width, dates
// as MM/DD/YY (the empty date as "  /  /  "), logicals as ".T." or ".F.", undefined as "NIL".
// Arrays, hashes, callbacks and objects have no text (kestrin::Error).
std::string ConsoleText(const kestrin::Value& value);

// `text` with blanks added on the right up to `width` characters, or cut to its first `width`.
std::string PadRight(std::string_view text, std::size_t width);

// A cell of the structure listing: a number as its plain digits in 10 characters, any other value
// as its text in 11.
std::string StructureCell(const kestrin::Value& value);

// Starts a new line and writes the values with one blank between them.
void WRITELINE(std::initializer_list<kestrin::Value> values = {});
// Writes one value at the current position.
void WRITEON(const kestrin::Value& value);

}  // namespace demo
