// A standard SQL script read statement by statement, as the mariadb client reads one: what the
// server's dump tools write and what a person writes by hand. Statements end at ";" or the
// current DELIMITER, over any number of lines (LF or CR LF); comments, executable comments and
// literals are read by the library's one lexer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrin/error.hpp"
#include "sql/lexer.hpp"

namespace kestrin::backup {

// Where a statement of a script starts: enough to read the script again from there.
struct ScriptPosition {
  std::uint64_t offset = 0;  // the byte after the delimiter of the statement before
  std::size_t line = 1;      // the line of that byte
  std::string delimiter = ";";
};

// Reads the statements of a script file one at a time, holding the text of one statement (and
// one read's worth beyond it): memory is bounded by the longest statement.
class ScriptStatements {
 public:
  // Opens the file, to read it from `from` on; see failure().
  ScriptStatements(const std::string& path, const sql::LexMode& mode,
                   const ScriptPosition& from = {});
  ~ScriptStatements();
  ScriptStatements(const ScriptStatements&) = delete;
  ScriptStatements& operator=(const ScriptStatements&) = delete;

  // The next statement that holds something the server runs, without its delimiter; `line` is
  // the line (from 1) it starts on. Statements of comments only (also executable comments of a
  // later server version) are passed over. False at the end of the file and on a failure.
  bool Next(std::string_view& statement, std::size_t& line);
  // Where the statement that Next gave last starts.
  const ScriptPosition& position() const { return position_; }

  // InternalError{} while all is well; else why the file cannot be read as a script, at line().
  InternalError failure() const { return failure_; }
  std::size_t line() const { return failure_line_; }
  const std::string& reason() const { return reason_; }

 private:
  bool Read();
  void Consume(std::size_t length);
  // The line of the first byte of `statement` (which starts at start_) that is not white space.
  std::size_t FirstLine(std::string_view statement) const;
  void Fail(InternalError code, std::size_t line, std::string reason);

  sql::LexMode mode_;
  sql::StatementSplitter splitter_;
  std::string path_;
  std::string buffer_;
  std::uint64_t buffer_offset_ = 0;  // the file's offset of buffer_[0]
  ScriptPosition position_;
  std::size_t start_ = 0;  // where the current statement starts in buffer_
  std::size_t line_ = 1;   // the line of buffer_[start_]
  int fd_ = -1;
  bool complete_ = false;  // the whole file is in buffer_
  InternalError failure_{};
  std::size_t failure_line_ = 0;
  std::string reason_;
};

// Whether the statement is a USE or a CREATE DATABASE (SCHEMA): what a script's own choice of
// database is made of. For USE, `database` is the name it selects.
bool ChoosesDatabase(std::string_view statement, const sql::LexMode& mode, std::string& database);

}  // namespace kestrin::backup
