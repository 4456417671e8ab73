// Reading the sample database's SQL script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace demo {

// The statements of an SQL script, cut where the server would cut them (a semicolon outside
// literals, quoted names and comments; DELIMITER lines applied), without their delimiters.
// Pieces that hold only blanks and comments are left out.
std::vector<std::string> ScriptStatements(std::string_view script);

}  // namespace demo
