// The look Restore takes at a whole dump file before it runs any of it: which kind of file it
// is, how many lines it has, and whether its shape is whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "kestrin/error.hpp"

namespace kestrin::backup {

// The statement lines of the library's own format, each recognised by its start (after leading
// blanks). Views, triggers, routines and events are CREATE lines whose line breaks are encoded
// (EncodeLineBreaks); the other lines run as they are.
inline constexpr std::string_view kCreateDatabase = "CREATE DATABASE IF NOT EXISTS";
inline constexpr std::string_view kSectionBegin = "** BEGIN";
inline constexpr std::string_view kSectionEnd = "** END";
inline constexpr std::string_view kTableListLine = "** Table: ";
inline constexpr std::string_view kHeaderStart = "-- CLASS TKestrin";
inline constexpr std::string_view kPlainStatements[] = {
    "DROP TABLE",   "CREATE TABLE",           "LOCK TABLES",
    "INSERT INTO",  "UNLOCK TABLES",          "DROP VIEW",
    "DROP TRIGGER", "DROP PROCEDURE",         "DROP FUNCTION",
    "DROP EVENT",   "SET SESSION sql_mode = "};
inline constexpr std::string_view kEncodedStatements[] = {
    "CREATE ALGORITHM=", "CREATE TRIGGER", "CREATE PROCEDURE", "CREATE FUNCTION", "CREATE EVENT"};

enum class DumpKind {
  kOwn,     // the library's own line format: sections of lines, one statement per line
  kScript,  // anything else: a script of statements
};

// What the check found. `failure` is InternalError{} when the file may run.
struct DumpVerdict {
  DumpKind kind = DumpKind::kScript;
  std::size_t lines = 0;  // line ends + 1, as the progress callback counts them
  InternalError failure{};
  std::size_t line = 0;  // where the failure is (from 1)
  std::string reason;    // the failure in words, for the message
  bool cancelled = false;
};

// Reads the file at `path` once, one line at a time, and judges its shape. The own format must
// have every section whole ("** BEGIN t" ... "** END t") and a footer after the last one.
// `cancel` (may be null) is looked at before each line.
DumpVerdict CheckDump(const std::string& path, const std::atomic<bool>* cancel);

// The statement with every backslash, CR and LF written as "\\", "\r" and "\n": a one-line form
// that DecodeLineBreaks turns back into exactly these bytes.
std::string EncodeLineBreaks(std::string_view statement);
std::string DecodeLineBreaks(std::string_view line);

}  // namespace kestrin::backup
