// Tested by tests/server/backup_test.cpp.
#include "server/dump_script.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/text.hpp"
#include "sql/identifier.hpp"

namespace kestrin::backup {
namespace {

// Reads a script in pieces of up to 1 MiB and hands out one statement at a time. Next shows the
// splitter the text from start_ on; when that is too little, Read drops what was handed out and
// appends a piece, and Consume steps over what is settled. buffer_offset_, start_ and line_ must
// move together, because position_ is made from them and lets another reader begin at the same
// statement. The first failure ends the reading for good. ChoosesDatabase is separate and looks
// only at the first two tokens of a statement.
constexpr std::size_t kReadSize = std::size_t{1} << 20;

// Whether `statement` holds a token the server runs: not only white space and comments.
bool HoldsCode(std::string_view statement, const sql::LexMode& mode) {
  sql::Lexer lexer(statement, mode);
  sql::Token token{};
  return lexer.NextSignificant(token);
}

std::size_t LineEnds(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

ScriptStatements::ScriptStatements(const std::string& path, const sql::LexMode& mode,
                                   const ScriptPosition& from)
    : mode_(mode),
      splitter_(mode, from.delimiter),
      path_(path),
      buffer_offset_(from.offset),
      position_(from),
      line_(from.line),
      fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  // No seek is made for offset 0, so a file that cannot seek can still be read from its beginning.
  const bool positioned =
      fd_ >= 0 &&
      (from.offset == 0 || ::lseek(fd_, static_cast<off_t>(from.offset), SEEK_SET) >= 0);
  if (!positioned) Fail(InternalError::kDamagedDump, 0, path_ + ": " + std::strerror(errno));
}

ScriptStatements::~ScriptStatements() {
  if (fd_ >= 0) ::close(fd_);
}

void ScriptStatements::Fail(InternalError code, std::size_t line, std::string reason) {
  if (failure_ != InternalError{}) return;
  failure_ = code;
  failure_line_ = line;
  reason_ = std::move(reason);
}

// True also at the end of the file, where complete_ is set; false only when reading failed.
// Erasing and growing buffer_ invalidates the view Next gave last, so a caller may use a statement
// only until it calls Next again.
bool ScriptStatements::Read() {
  // What was handed out is dropped only now, when the buffer grows anyway.
  buffer_.erase(0, start_);
  buffer_offset_ += start_;
  start_ = 0;
  const std::size_t held = buffer_.size();
  buffer_.resize(held + kReadSize);
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data() + held, kReadSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      buffer_.resize(held);
      Fail(InternalError::kDamagedDump, 0, path_ + ": " + std::strerror(errno));
      return false;
    }
    buffer_.resize(held + static_cast<std::size_t>(got));
    // Only a read of zero bytes marks the end; a short read is normal and just leads to another
    // one.
    complete_ = got == 0;
    return true;
  }
}

// Must run before Consume, while line_ still belongs to start_. With line_ at 4 and a text of two
// line feeds and then INSERT, the result is 6.
std::size_t ScriptStatements::FirstLine(std::string_view statement) const {
  const std::size_t first = static_cast<std::size_t>(
      std::find_if_not(statement.begin(), statement.end(), sql::IsWhiteSpace) - statement.begin());
  return line_ + LineEnds(statement.substr(0, first));
}

void ScriptStatements::Consume(std::size_t length) {
  // The line ends are counted before start_ moves, as the count begins there.
  line_ += LineEnds(std::string_view(buffer_).substr(start_, length));
  start_ += length;
}

bool ScriptStatements::Next(std::string_view& statement, std::size_t& line) {
  while (failure_ == InternalError{}) {
    // Taken anew on each round, because Read may have moved the buffer's memory.
    const std::string_view text = std::string_view(buffer_).substr(start_);
    if (text.empty() && complete_) return false;
    const sql::StatementSplitter::Split split = splitter_.Next(text, complete_);
    switch (split.status) {
      case sql::StatementSplitter::Status::kNeedMore:
        // With the whole file held no more text can come, so a splitter that still asks for it is
        // a failure. When Read failed, its own reason is already set and stays.
        if (complete_ || !Read()) {
          if (failure_ == InternalError{}) Fail(InternalError::kDamagedDump, line_, "cannot read");
          return false;
        }
        continue;
      case sql::StatementSplitter::Status::kDelimiter:
        Consume(split.end);
        continue;
      case sql::StatementSplitter::Status::kUnterminated: {
        Fail(InternalError::kScriptUnterminated, FirstLine(text),
             "the file ends inside a literal, quoted name or comment of the statement that "
             "starts here");
        return false;
      }
      case sql::StatementSplitter::Status::kEnded:
      case sql::StatementSplitter::Status::kLast: {
        const std::string_view body = text.substr(0, split.body_end);
        const std::size_t at = FirstLine(body);
        const bool last = split.status == sql::StatementSplitter::Status::kLast;
        // Built before Consume changes start_ and line_, but stored only when the statement is
        // handed out. Its line is that of the byte after the previous delimiter, so it can be
        // smaller than `at`, which skips leading white space.
        const ScriptPosition here{buffer_offset_ + start_, line_, splitter_.delimiter()};
        // The last piece has no delimiter to step over, so the rest of the text is consumed. Only
        // offsets change here, and body stays readable.
        Consume(last ? text.size() : split.end);
        // Tested before `last`, so that comments or blank text after the final delimiter are not
        // taken for a cut statement.
        if (!HoldsCode(body, mode_)) continue;
        if (last) {
          Fail(InternalError::kScriptCutStatement, at,
               "the file ends inside a statement that has no delimiter \"" + splitter_.delimiter() +
                   "\"");
          return false;
        }
        statement = body;
        line = at;
        position_ = here;
        return true;
      }
    }
  }
  return false;
}

// The verbs are compared without regard to case. For CREATE DATABASE or SCHEMA the result is true
// with `database` empty, which tells it from a USE.
bool ChoosesDatabase(std::string_view statement, const sql::LexMode& mode, std::string& database) {
  sql::Lexer lexer(statement, mode);
  sql::Token first{};
  sql::Token second{};
  if (!lexer.NextSignificant(first) || first.kind != sql::TokenKind::kWord ||
      !lexer.NextSignificant(second)) {
    return false;
  }
  const std::string verb = AsciiLower(first.Text(statement));
  if (verb == "use") {
    database = second.kind == sql::TokenKind::kQuotedName
                   ? UnquotedName(second.Text(statement), mode.character_length)
                   : std::string(second.Text(statement));
    return true;
  }
  const std::string object = AsciiLower(second.Text(statement));
  database.clear();
  return verb == "create" && (object == "database" || object == "schema");
}

}  // namespace kestrin::backup
