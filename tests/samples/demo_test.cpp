/*
 * Runs the demo program as a child process and compares what it writes with stored transcripts, on
 * an embedded server and on a configured one. Each run has a scratch directory with its own
 * connect.ini, and RunDemo starts the program in that directory, so the file must be written
 * before the call. Both servers go through kDatasets and ExpectTranscript and must therefore give
 * the same output, byte for byte. Other tests check how the program ends when a setting is missing
 * or a connection fails, and call ScriptStatements, ConsoleText and StructureCell directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "console.hpp"
#include "kestrin/error.hpp"
#include "kestrin/value.hpp"
#include "sql_script.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tests/support/test_server.hpp"

namespace demo {
namespace {

using kestrin::Date;
using kestrin::Number;
using kestrin::Value;
using kestrin::testing::ChildOptions;
using kestrin::testing::ChildResult;
using kestrin::testing::RunProgram;
using testing::ScratchDirectory;

// Paths to the sample script and the transcripts start here, so they do not depend on the
// directory the tests are started from.
const std::filesystem::path kSourceDirectory = KESTRIN_SOURCE_DIR;

std::string ReadWholeFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored; a translated line end would shift the comparison with
  // the program's output.
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// An expected transcript holds one line of the run per line of the file. The program starts,
// rather than ends, every line with CR LF, so that is what each file line stands for.
std::string ExpectedOutput(std::string_view file_name) {
  const std::string text = ReadWholeFile(kSourceDirectory / "tests/samples" / file_name);
  std::string output;
  std::string_view rest = text;
  while (!rest.empty()) {
    // A newline at the end of the file adds no line: "a\nb\n" and "a\nb" both give "\r\na\r\nb".
    // An empty line in the middle still counts and gives a bare CR LF.
    const std::size_t end = rest.find('\n');
    output += "\r\n";
    output += rest.substr(0, end);
    // Without a further newline the rest is used up, which ends the loop; npos + 1 would wrap to 0
    // and remove nothing.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return output;
}

// A transcript line without the CR LF that starts it.
std::string Shown(std::string_view line) {
  // The check is needed because an empty transcript, or output that does not begin with CR LF,
  // also gets here.
  if (line.starts_with("\r\n")) line.remove_prefix(2);
  return std::string(line);
}

// Where two transcripts part, line by line, for a failure message.
std::string FirstDifference(std::string_view actual, std::string_view expected) {
  for (int line = 1;; ++line) {
    // The search starts at 2 to step over the CR LF that opens the line, so the match is the start
    // of the next line. For "\r\nab\r\nc" it is 4, and the first line is "\r\nab".
    const std::size_t actual_end = actual.find("\r\n", 2);
    const std::size_t expected_end = expected.find("\r\n", 2);
    const std::string_view actual_line = actual.substr(0, actual_end);
    const std::string_view expected_line = expected.substr(0, expected_end);
    if (actual_line != expected_line)
      return "line " + std::to_string(line) + ": expected \"" + Shown(expected_line) +
             "\"\n                got \"" + Shown(actual_line) + "\"";
    if (actual_end == std::string_view::npos || expected_end == std::string_view::npos) {
      if (actual_end == expected_end) return "the transcripts agree";
      return "after line " + std::to_string(line) + " the output has " +
             (actual_end == std::string_view::npos ? "fewer" : "more") + " lines than expected";
    }
    // The CR LF found stays at the front, so the next pass again begins with a line and its
    // opening CR LF.
    actual.remove_prefix(actual_end);
    expected.remove_prefix(expected_end);
  }
}

// Members left out of an initialiser are empty texts. TestServerSettings fills the struct by
// position, so a member added or moved here has to be carried over there; designated initialisers
// must also keep this order.
struct ServerSettings {
  std::string host = {};
  std::string user = {};
  std::string password = {};
  std::string port = {};
  std::string database = {};
  std::string embedded = {};
};

// Writes every key even when its value is empty, since a missing key ends the program with an
// error while an empty value is still found. Values go in as they are: each has to fit on one line
// and hold no '#', which the settings reader takes as the end of the value.
std::string ConnectIni(const ServerSettings& s) {
  return "[mysql]\nhost = " + s.host + "\nuser = " + s.user + "\npsw = " + s.password +
         "\nport = " + s.port + "\ndbname = " + s.database +
         "\nflags = 0\nembedded = " + s.embedded + "\n";
}

// The program looks for connect.ini in its working directory, and a relative embedded path such as
// "data" starts there too.
ChildResult RunDemo(const ScratchDirectory& directory) {
  return RunProgram({KESTRIN_DEMO_PROGRAM}, ChildOptions{.working_directory = directory.path()});
}

// The sample database, optionally changed by one more statement, and the run it gives.
struct Dataset {
  const char* name;
  const char* change;  // SQL run after the sample script, or ""
  // File name below tests/samples, as ExpectedOutput takes it.
  const char* transcript;
};
// The second entry moves event 5 to another date; the third deletes that event's scores for
// students above 3. A new entry needs its own transcript, and both server tests pick it up from
// this table.
const std::vector<Dataset> kDatasets = {
    {.name = "sample database", .change = "", .transcript = "school_demo.expected"},
    {.name = "empty result",
     .change = "UPDATE grade_event SET date = '2008-09-24' WHERE event_id = 5;",
     .transcript = "empty_demo.expected"},
    {.name = "three records",
     .change = "DELETE FROM score WHERE event_id = 5 AND student_id > 3;",
     .transcript = "three_demo.expected"},
};

void ExpectTranscript(const ChildResult& run, const Dataset& dataset) {
  const std::string expected = ExpectedOutput(dataset.transcript);
  EXPECT_TRUE(run.ExitedWith(0)) << dataset.name << ": " << run.Describe();
  // Compared as a bool so that a failure shows the first differing line instead of two whole
  // transcripts; FirstDifference is evaluated only when the check fails.
  EXPECT_TRUE(run.out == expected) << dataset.name << ": " << FirstDifference(run.out, expected);
  EXPECT_EQ(run.err, "") << dataset.name;
}

// Each dataset gets a new data directory, so a change made for one cannot reach the next.
TEST(DemoRunTest, WritesTheRunOnTheEmbeddedServer) {
  for (const Dataset& dataset : kDatasets) {
    ScratchDirectory directory;
    // Written even when the change is empty, because the preparing program is given this path each
    // time.
    directory.Write("change.sql", dataset.change);
    const ChildResult prepared =
        RunProgram({KESTRIN_DEMO_PREPARE_PROGRAM, (directory.path() / "data").string(), "school",
                    (kSourceDirectory / "samples/school.sql").string(),
                    (directory.path() / "change.sql").string()});
    // Stops the whole test: without a prepared data directory the demo's output would say nothing
    // about the demo.
    ASSERT_TRUE(prepared.ExitedWith(0)) << dataset.name << ": " << prepared.Describe();
    // "data" is the directory just prepared, named relative to the scratch directory the demo runs
    // in. Host, user and password stay empty.
    directory.Write("connect.ini",
                    ConnectIni({.port = "0", .database = "school", .embedded = "data"}));
    ExpectTranscript(RunDemo(directory), dataset);
  }
}

// The last member, embedded, is left empty, which marks the settings as those of a server reached
// by host and port.
ServerSettings TestServerSettings(const std::string& database) {
  const kestrin::testing::TestServer server = kestrin::testing::ConfiguredServer();
  return {server.host, server.user, server.password, std::to_string(server.port), database, ""};
}

TEST(DemoRunTest, WritesTheRunOnARealServer) {
  KESTRIN_REQUIRE_SERVER();
  const std::string sample = ReadWholeFile(kSourceDirectory / "samples/school.sql");
  for (const Dataset& dataset : kDatasets) {
    // A new database for each dataset keeps the update of one away from the next. The connection
    // is declared after it and so is destroyed before it.
    kestrin::testing::ScratchDatabase database;
    const kestrin::testing::Connection connection(database.name());
    ASSERT_TRUE(connection.ok()) << connection.error();
    // The newline keeps the change out of the script's last line, where a comment would swallow
    // it. An empty change adds only that newline, and blanks alone give no statement.
    for (const std::string& statement : ScriptStatements(sample + "\n" + dataset.change))
      connection.Run(statement);
    ScratchDirectory directory;
    directory.Write("connect.ini", ConnectIni(TestServerSettings(database.name())));
    ExpectTranscript(RunDemo(directory), dataset);
  }
}

TEST(ScriptStatementsTest, CutsWhereTheServerWould) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> statements;
  };
  // Text before a statement stays with it, so the second one here starts with "\n" and a heading
  // comment is kept, while a piece with nothing but comments or blanks is dropped. A semicolon
  // inside a literal does not cut, even at the end of a line. DELIMITER lines are not returned
  // themselves: while "//" is in force, "SELECT 1; SELECT 2" is one statement.
  const Case cases[] = {
      {"one per line", "SELECT 1;\nSELECT 2;\n", {"SELECT 1", "\nSELECT 2"}},
      {"semicolon in a literal ending a line",
       "INSERT INTO t VALUES ('a;\nb');",
       {"INSERT INTO t VALUES ('a;\nb')"}},
      {"comments only between",
       "-- heading\nSELECT 1; # done\n/* end */\n",
       {"-- heading\nSELECT 1"}},
      {"no semicolon at the end", "SELECT 1", {"SELECT 1"}},
      {"delimiter lines",
       "DELIMITER //\nSELECT 1; SELECT 2//\nDELIMITER ;\nSELECT 3;",
       {"SELECT 1; SELECT 2", "SELECT 3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScriptStatements(c.script), c.statements) << c.name;
}

// With the default error handler in force, a look-up that fails ends the program at once.
TEST(ConnectToTest, AMissingSectionOrKeyEndsWithTheBoundError) {
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no settings file
  };
  // Section and key names must match exactly in case, and each key must be in the [mysql] section.
  // In the last entry a second, empty [mysql] replaces the full one, so its keys are gone as well.
  const std::vector<Case> cases = {
      {.name = "no settings file", .settings = nullptr},
      {.name = "no section mysql",
       .settings = "[MySQL]\nhost = h\nuser = u\npsw = p\nport = 0\ndbname = d\nflags = 0\n"},
      {.name = "upper-case keys",
       .settings = "[mysql]\nHOST = h\nUSER = u\nPSW = p\nPORT = 0\nDBNAME = d\nFLAGS = 0\n"},
      {.name = "the last key missing",
       .settings = "[mysql]\nhost = h\nuser = u\npsw = p\nport = 0\ndbname = d\n"},
      {.name = "keys only in MAIN",
       .settings = "host = h\nuser = u\npsw = p\nport = 0\ndbname = d\nflags = 0\n"},
      {.name = "keys only in an earlier block of the section",
       .settings =
           "[mysql]\nhost = h\nuser = u\npsw = p\nport = 0\ndbname = d\nflags = 0\n[mysql]\n"},
  };
  constexpr std::string_view kMessage = "Error BASE/1132  Bound error: array access";
  for (const Case& c : cases) {
    ScratchDirectory directory;
    // For nullptr no file is written, which is not the same as an empty one.
    if (c.settings) directory.Write("connect.ini", c.settings);
    const ChildResult run = RunDemo(directory);
    EXPECT_TRUE(run.ExitedWith(1)) << c.name << ": " << run.Describe();
    EXPECT_EQ(run.out, "") << c.name;
    // Line breaks before the message are skipped, so the comparison starts at its first character.
    const std::string_view err =
        std::string_view(run.err).substr(run.err.find_first_not_of("\r\n"));
    // The message must end its line, so longer text after "array access" fails. The size is
    // compared first because the index is valid only when more text follows.
    EXPECT_TRUE(err.starts_with(kMessage) &&
                (err.size() == kMessage.size() || err[kMessage.size()] == '\n' ||
                 err[kMessage.size()] == '\r'))
        << c.name << ": " << run.err;
  }
}

// Nothing reported by the program itself. `quiet` asks for nothing at all on standard error; an
// embedded server that cannot start explains why there itself.
void ExpectSilentEnd(const ChildResult& run, const std::string& name, bool quiet = true) {
  EXPECT_TRUE(run.ExitedWith(0)) << name << ": " << run.Describe();
  EXPECT_EQ(run.out, "") << name;
  if (quiet) {
    EXPECT_EQ(run.err, "") << name;
  } else {
    // Other text is allowed here; only the "Error " that opens the program's own reports, as in
    // "Error BASE/1132", is ruled out.
    EXPECT_EQ(run.err.find("Error "), std::string::npos) << name << ": " << run.err;
  }
}

TEST(ConnectToTest, AFailedConnectionEndsSilently) {
  ScratchDirectory refused;
  // Nothing listens on port 1 of the loopback address.
  refused.Write(
      "connect.ini",
      ConnectIni(
          {.host = "127.0.0.1", .user = "u", .password = "p", .port = "1", .database = "d"}));
  ExpectSilentEnd(RunDemo(refused), "connection refused");

  // Here a set embedded path selects the embedded server, whose data directory does not exist.
  ScratchDirectory missing;
  missing.Write(
      "connect.ini",
      ConnectIni({.port = "0", .database = "school", .embedded = "no-such-directory/data"}));
  ExpectSilentEnd(RunDemo(missing), "embedded server on a missing data directory", false);
}

TEST(ConnectToTest, AWrongPasswordOrDatabaseEndsSilently) {
  KESTRIN_REQUIRE_SERVER();
  ServerSettings wrong_password = TestServerSettings("");
  // Appending a character makes the password differ from the configured one whatever that is, even
  // when it is empty. The database name is left empty so that the password is the only wrong
  // setting.
  wrong_password.password += "x";
  ServerSettings missing_database = TestServerSettings("kestrin_no_such_database");
  // The first element spells out std::pair and so fixes the element type; the second can then be
  // plain braces.
  for (const auto& [name, settings] :
       {std::pair{"wrong password", wrong_password}, {"missing database", missing_database}}) {
    ScratchDirectory directory;
    directory.Write("connect.ini", ConnectIni(settings));
    ExpectSilentEnd(RunDemo(directory), name);
  }
}

TEST(ConsoleTest, WritesValuesByTheTextRules) {
  struct Case {
    const char* name;
    Value value;
    const char* text;
  };
  // An integer made from an int is right-aligned in ten columns: nine blanks and "5", or eight and
  // "-3". A parsed Number keeps its own digits, so "3.50" stays "3.50". Dates show month, day and
  // a two-digit year, which makes 2000 "00", and an empty date keeps its slashes.
  const std::vector<Case> cases = {
      {.name = "text keeps its blanks", .value = Value("  a b  "), .text = "  a b  "},
      {.name = "memo", .value = Value::Memo("long"), .text = "long"},
      {.name = "counted integer", .value = Value(5), .text = "         5"},
      {.name = "negative counted integer", .value = Value(-3), .text = "        -3"},
      {.name = "number as the server sent it", .value = Value(Number::Parse("78")), .text = "78"},
      {.name = "number with decimals", .value = Value(Number::Parse("3.50")), .text = "3.50"},
      {.name = "date", .value = Value(Date::FromYmd(2008, 9, 23)), .text = "09/23/08"},
      {.name = "date of the year 2000",
       .value = Value(Date::FromYmd(2000, 1, 2)),
       .text = "01/02/00"},
      {.name = "empty date", .value = Value(Date()), .text = "  /  /  "},
      {.name = "true", .value = Value(true), .text = ".T."},
      {.name = "false", .value = Value(false), .text = ".F."},
      {.name = "undefined", .value = Value(), .text = "NIL"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConsoleText(c.value), c.text) << c.name;
  // A value holding several values has no console text and must throw, not print something
  // partial.
  EXPECT_THROW(ConsoleText(Value{1, 2}), kestrin::Error);
}

TEST(ConsoleTest, StructureCellsArePaddedOrCut) {
  struct Case {
    const char* name;
    Value value;
    const char* cell;
  };
  // Texts fill 11 characters and numbers 10, both left-aligned: "student_id" gets one blank, 253
  // gets seven. Whatever is longer is cut at the right, so 12345678901 loses its last digit. The
  // accented case keeps 11 characters, which are 13 bytes; counting bytes would cut it two
  // characters early.
  const std::vector<Case> cases = {
      {.name = "name", .value = Value("student_id"), .cell = "student_id "},
      {.name = "name that fits exactly", .value = Value("grade_event"), .cell = "grade_event"},
      {.name = "long name", .value = Value("a_very_long_column"), .cell = "a_very_long"},
      {.name = "empty default", .value = Value(""), .cell = "           "},
      {.name = "number", .value = Value(253), .cell = "253       "},
      {.name = "negative number", .value = Value(-1), .cell = "-1        "},
      {.name = "number wider than its cell",
       .value = Value(Number::Parse("12345678901")),
       .cell = "1234567890"},
      {.name = "characters, not bytes",
       .value = Value("d\xc3\xa9j\xc3\xa0_vu_12345"),
       .cell = "d\xc3\xa9j\xc3\xa0_vu_123"},
  };
  for (const Case& c : cases) EXPECT_EQ(StructureCell(c.value), c.cell) << c.name;
}

}  // namespace
}  // namespace demo
