// Reading the sample database's SQL script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace demo {

// The statements of an SQL script written one statement per line or block, each ending in a
// semicolon at the end of a line, with whole-line "--" comments; without their semicolons.
std::vector<std::string> ScriptStatements(std::string_view script);

}  // namespace demo
