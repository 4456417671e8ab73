// The SQL lexer: how the server cuts a statement into tokens. Every part of the library that reads
// a statement (placeholders, password hiding, the clause decomposition, name quoting, account
// lists, script splitting) reads it through this lexer, so that they all agree with the server and
// with each other.
//
// The rules, as the server applies them:
// - White space: blank, tab, LF, VT, FF, CR.
// - Words: runs of ASCII letters, digits, '_', '$' and bytes of multi-byte characters. A run that
//   starts with a digit is a number when it reads as one (123, 1.5, 1e5, 12e3 before x, 0x1F,
//   0b01); otherwise it is a word (1abc, 0x1g).
// - Text literals: '...', and "..." unless the session has ANSI_QUOTES. A doubled quote stands for
//   one quote; a backslash escapes the next byte unless the session has NO_BACKSLASH_ESCAPES.
//   Prefixes belong to the literal: N'..', X'..', B'..' (no escapes inside the last two), and a
//   character set introducer written against the quote (_utf8mb4'..').
// - Quoted names: `...`, and "..." under ANSI_QUOTES. A doubled quote stands for one; no escapes.
// - Comments: '#' and "--" followed by white space, a control character or the end, each to the end
//   of the line; /* ... */, which does not nest. The executable comments /*! ... */, /*!NNNNN ...
//   */,
//   /*M! ... */ and /*M!NNNNN ... */ hold code that the server runs: their opening and closing
//   marks are tokens of their own and what lies between is read as code, a plain comment inside
//   them included. One whose version (five or six digits) is above the server's is a comment, in
//   which one level of /* */ nests.
// - Multi-byte characters: in a character set whose characters may carry an ASCII byte after the
//   first (gbk, sjis, big5, cp932: trail byte 0x5C is a backslash), a whole character is skipped
//   wherever it stands, as the server and the client library's escaping do.
// - Anything else is one byte of punctuation.
//
// Thread safety: a Lexer is a value read by one thread; the functions are pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::sql {

// The length of the multi-byte character at `begin` (at most `end`), or 0 when the byte there is a
// character of its own or starts no valid character. The client library's own rule for the
// connection's character set (binding::CharacterLengthRule).
using CharacterLength = unsigned (*)(const char* begin, const char* end);

// How a session reads statements.
struct LexMode {
  bool backslash_escapes = true;               // false under NO_BACKSLASH_ESCAPES
  bool ansi_quotes = false;                    // "..." is a quoted name under ANSI_QUOTES
  CharacterLength character_length = nullptr;  // null: every byte is a character
  // The server's version as a number (101106 for 10.11.6): executable comments of a later version
  // are comments. 0 takes every executable comment for code.
  unsigned long server_version = 0;
};

enum class TokenKind {
  kWhiteSpace,
  kComment,          // a comment whose content the server does not run
  kExecutableOpen,   // "/*!", "/*!NNNNN", "/*M!", "/*M!NNNNN"
  kExecutableClose,  // the "*/" that closes an executable comment
  kWord,             // keywords, names, charset introducers not written against a quote
  kNumber,           // 12, 1.5, 1e5, 0x1F, 0b01
  kText,             // a quoted literal with its prefix: 'x', "x", N'x', X'1F', B'01', _cs'x'
  kQuotedName,       // `x`, and "x" under ANSI_QUOTES
  kPunctuation,      // one byte
};

struct Token {
  TokenKind kind;
  std::size_t begin;
  std::size_t end;
  // For kText: where the quote opens (after any prefix).
  std::size_t quote = 0;
  // A literal, quoted name or comment that the text ends inside.
  bool open = false;

  std::string_view Text(std::string_view sql) const { return sql.substr(begin, end - begin); }
};

// Reads the tokens of `sql` from `position` on.
class Lexer {
 public:
  // `in_executable` resumes inside an executable comment (a "*/" closes it).
  Lexer(std::string_view sql, const LexMode& mode, std::size_t position = 0,
        bool in_executable = false)
      : sql_(sql), mode_(mode), position_(position), in_executable_(in_executable) {}

  bool AtEnd() const { return position_ >= sql_.size(); }
  // The next token. REQUIRES: !AtEnd().
  Token Next();
  // The next token that is neither white space nor a comment of either kind (executable marks are
  // skipped too: their content reads as code); false at the end.
  bool NextSignificant(Token& token);

  std::size_t position() const { return position_; }
  bool in_executable() const { return in_executable_; }

 private:
  std::size_t CharacterEnd(std::size_t at) const;
  std::size_t LineEnd(std::size_t from) const;
  std::size_t CommentEnd(std::size_t from, bool one_nested_level, bool& open) const;
  std::size_t QuotedEnd(std::size_t quote, bool escapes, bool& open) const;
  // QuotedEnd where every byte is a character: from one quote mark or backslash to the next.
  std::size_t SingleByteQuotedEnd(std::size_t quote, bool escapes, bool& open) const;
  Token Slash();
  Token WordOrNumber();
  Token Quoted(std::size_t begin, std::size_t quote);

  std::string_view sql_;
  LexMode mode_;
  std::size_t position_;
  bool in_executable_;
};

bool IsWhiteSpace(char c);
// Letters, digits, '_', '$' and bytes of multi-byte characters (>= 0x80).
bool IsWordByte(char c);

// `text` without the white space around it.
std::string_view TrimWhiteSpace(std::string_view text);

// The tokens of `sql` are exactly one word (a name the server reads bare, or a keyword).
bool IsOneWord(std::string_view sql);

// Splits a script into statements as the mysql client does: each ends at the current delimiter
// (";" or what a DELIMITER line set) outside literals, quoted names and plain comments; inside an
// executable comment, and in a literal's prefix (_utf8mb4'x'), it ends the statement too, as in
// the mysql client. A line that starts a
// statement with the word DELIMITER (any letter case) is the client's command: its first word
// after that is the delimiter from then on. Built for streaming: the caller keeps the text from the
// start of the current statement on, offers it to Next, and appends more text when told so; memory
// stays bounded by the longest statement.
class StatementSplitter {
 public:
  enum class Status {
    kEnded,         // the delimiter ends the statement
    kNeedMore,      // no delimiter yet: call again with more text appended
    kLast,          // the text is complete and holds a last statement without a delimiter
    kUnterminated,  // the text is complete and ends inside a literal, quoted name or comment
    kDelimiter,     // text[0, end) is a DELIMITER line, now applied (delimiter())
  };
  struct Split {
    Status status;
    std::size_t body_end;  // the statement is text[0, body_end)
    std::size_t end;       // where the next statement starts (after the delimiter)
  };

  explicit StatementSplitter(const LexMode& mode, std::string delimiter = ";")
      : mode_(mode), delimiter_(std::move(delimiter)) {}

  // The delimiter for the statements from the next one on. An empty delimiter is kept as ";".
  void SetDelimiter(std::string_view delimiter);
  const std::string& delimiter() const { return delimiter_; }
  // The session's mode changed (SET sql_mode in the script, SET NAMES).
  void SetMode(const LexMode& mode) { mode_ = mode; }

  // Where the statement that starts at text[0] ends. `complete`: no more text will follow. After
  // kNeedMore, call again with the same start and more text: the reading resumes where it stopped.
  // Any other status starts the next call on a new statement.
  Split Next(std::string_view text, bool complete);

 private:
  // A DELIMITER line at the start of `text`: kDelimiter, or kNeedMore while its line is not whole.
  std::optional<Split> DelimiterLine(std::string_view text, bool complete);
  // kNeedMore, the next call reading again from `again` (inside an executable comment or not).
  Split NeedMore(std::size_t again, bool in_executable, std::string_view text);

  LexMode mode_;
  std::string delimiter_;
  std::size_t resume_ = 0;
  bool resume_in_executable_ = false;
};

}  // namespace kestrin::sql
