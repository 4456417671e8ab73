// Reading statement texts as the server reads them: where a quoted text or a comment ends.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrin {

// The position after the quoted text that starts at `start` with ', " or `; a backslash escapes
// the next character inside ' and " quotes (a doubled quote reads as two texts side by side, to
// the same effect). An unterminated text runs to the end.
std::size_t QuotedEnd(std::string_view sql, std::size_t start);

// The position after the comment that starts at `start` ("#" or "-- " to the end of the line,
// "/* ... */"), or `start` itself when none starts there.
std::size_t CommentEnd(std::string_view sql, std::size_t start);

}  // namespace kestrin
