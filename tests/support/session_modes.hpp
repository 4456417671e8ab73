// Sessions whose quoting mode or character set changes what escaping must do, for tests of
// hostile values and names.
#pragma once

#include <string>
#include <vector>

namespace kestrin::testing {

struct SessionMode {
  std::string name;
  std::string statement;  // "" for the session as it connects
};

inline const std::vector<SessionMode>& SessionModes() {
  static const std::vector<SessionMode> modes = {
      {"default", ""},
      {"NO_BACKSLASH_ESCAPES",
       "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')"},
      {"ANSI_QUOTES", "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')"},
      {"gbk", "SET NAMES gbk"},
      {"sjis", "SET NAMES sjis"},
      {"big5", "SET NAMES big5"},
  };
  return modes;
}

// Whether the session's character set has characters of more than one byte.
inline bool IsMultiByte(const SessionMode& mode) {
  return mode.name == "gbk" || mode.name == "sjis" || mode.name == "big5";
}

}  // namespace kestrin::testing
