/*
 * Turns values into text and writes them to standard output. ConsoleText chooses the rule by the
 * value's type letter, StructureCell pads that text for a table, and WRITELINE and WRITEON hand
 * finished text to Write.
 */
#include "console.hpp"

#include <cstdio>
#include <iostream>

#include "kestrin/error.hpp"

namespace demo {

using kestrin::Value;

namespace {

std::string DateText(kestrin::Date date) {
  if (date.IsEmpty()) return "  /  /  ";
  char text[16];
  // Only the last two digits of the year are kept: 23 September 2008 becomes "09/23/08".
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", date.Month(), date.Day(), date.Year() % 100);
  return text;
}

// Flushed at once: when an error ends the program, what was written so far stays visible.
void Write(std::string_view text) {
  std::cout.write(text.data(), text.size()).flush();
}

}  // namespace

std::string ConsoleText(const Value& value) {
  switch (value.Type()) {
    case 'C':
    case 'M':
      return value.Text();
    case 'N':
      return value.Num().Display();
    case 'D':
      return DateText(value.AsDate());
    case 'L':
      return value.AsBool() ? ".T." : ".F.";
    case 'U':
      return "NIL";
    default:
      throw kestrin::Error(std::string("a value of type ") + value.Type() +
                           " cannot be written to the console");
  }
}

std::string PadRight(std::string_view text, std::size_t width) {
  // The width counts characters, not bytes, so names with multi-byte letters still line up.
  const std::size_t length = kestrin::Utf8Length(text);
  if (length >= width) return std::string(kestrin::Utf8Prefix(text, width));
  return std::string(text) + std::string(width - length, ' ');
}

std::string StructureCell(const Value& value) {
  // PadRight also cuts, so a number of more than 10 characters loses its last ones.
  if (value.IsNumber()) return PadRight(value.Num().Digits(), 10);
  return PadRight(ConsoleText(value), 11);
}

void WRITELINE(std::initializer_list<Value> values) {
  // The line is built completely before it is written, so a value that ConsoleText refuses leaves
  // no half-written line.
  std::string line = "\r\n";
  bool first = true;
  for (const Value& value : values) {
    if (!first) line += ' ';
    line += ConsoleText(value);
    first = false;
  }
  Write(line);
}

void WRITEON(const Value& value) {
  Write(ConsoleText(value));
}

}  // namespace demo
