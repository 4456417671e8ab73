// The settings file of the demonstration: sections of "key = value" lines, with comments,
// continuation lines and includes.
#pragma once

#include <string_view>

#include "kestrin/value.hpp"

namespace demo {

// Reads a settings file into a hash of sections, each a hash of keys to texts (both compared
// case-sensitively). There is always a section "MAIN", for the keys before the first section
// header. Never fails: a file that cannot be read gives only the empty "MAIN".
//
// Syntax, line by line: a line ends at the first CR LF of the remaining text, else at its first
// LF CR, else LF, else CR. Lines are trimmed; one ending in " ||" continues on the next line; "#"
// starts a comment anywhere, ";" as the first character makes the whole line one. Then, in this
// order: a line holding "include " reads the file named after it (relative to the working
// directory) into the same map, starting in "MAIN"; a line holding "[" and later "]" starts the
// section named between them, replacing any earlier one of that name; otherwise the line is
// split at its first "=" into key and value. An include of a file that is already being read,
// or one more than 16 files deep, adds nothing. Only regular files of at most 1 MiB are read: a
// directory, a FIFO, a device or a longer file (also one that grows beyond it while it is read)
// reads as empty, so the main file gives only "MAIN" and an include adds nothing.
kestrin::Value READSETTINGS(std::string_view file_name);

// The number a setting starts with: leading blanks, tabs, CR and LF skipped, an optional sign,
// decimal digits with at most one decimal point; 0 when there are no digits. No hexadecimal or
// exponent form.
kestrin::Value SettingNumber(std::string_view text);

}  // namespace demo
