/*
 * Checks Backup and Restore of a server object against a live MariaDB server by building tables in
 * a scratch database, dumping them into a directory of the test's own and comparing the file, the
 * restored database and the reported errors with what is expected. The fixture's SetUp makes the
 * database, the directory and the server object in that order, and records the object's errors in
 * errors_. Schema changes and checks go through Run, which does not use the server object, so they
 * stay out of the session under test. Scoped guards swap the dump's clock and write call, while
 * progress callbacks record events and inject cancellations, lost connections and exceptions at a
 * chosen event. Backup answers true only when cancelled, in these tests, so its success is told
 * from failure by the recorded errors; Restore answers true for success.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "server/backup_rows.hpp"
#include "server/backup_seams.hpp"
#include "server/dump_check.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/dump_fixture.hpp"
#include "tests/support/server_support.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using testing::ErrorCalls;
using testing::RunAdmin;
using testing::ScratchDatabase;

// The dump's line end. Lines, Join and WithLf all work on this pair, so a lone LF does not split a
// line for them, and its two bytes count toward the length limit of an INSERT line.
constexpr std::string_view kCrLf = "\r\n";

// The footer's clock stands at 23 September 2008, 14:05:09 while this lives.
class FixedClock {
 public:
  // The replacement hands back the source it displaced, which is kept until the destructor puts it
  // back. Two backups of the same rows then end in the same footer, so their files can be compared
  // whole.
  FixedClock()
      : previous_(backup::ReplaceLocalTimeSource([] {
          std::tm time{};
          // std::tm counts years from 1900 and months from 0, so these fields hold 108 and 8 for
          // September 2008, and the footer reads 09/23/08 14:05:09.
          time.tm_year = 2008 - 1900;
          time.tm_mon = 8;
          time.tm_mday = 23;
          time.tm_hour = 14;
          time.tm_min = 5;
          time.tm_sec = 9;
          return time;
        })) {}
  // Moves the saved source back, so guards that nest must end in the reverse order of their
  // creation, as block scope ensures.
  ~FixedClock() { backup::ReplaceLocalTimeSource(std::move(previous_)); }

 private:
  backup::LocalTimeSource previous_;
};

// Every write of a dump file goes through `call` while this lives.
class WriteCallGuard {
 public:
  // The previous call is kept in the same way as FixedClock keeps its source. The replacement is
  // in force for the whole process, so tests that need a normal backup afterwards hold the guard
  // in a block of its own and run that backup after the block.
  explicit WriteCallGuard(backup::WriteCall call)
      : previous_(backup::ReplaceWriteCall(std::move(call))) {}
  ~WriteCallGuard() { backup::ReplaceWriteCall(std::move(previous_)); }

 private:
  backup::WriteCall previous_;
};

// Read in binary, so that CR LF pairs arrive as they stand in the file. A file that cannot be
// opened gives an empty string, which then fails the comparison with any expected text.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An existing file is truncated. The stream is a temporary, so it is flushed and closed at the end
// of this statement and the text can be read back or restored right after the call.
void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The file's lines, split at every CR LF (the piece after the last one included).
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  // The loop condition both finds the next line end and tests for it. The view is shortened past
  // each pair, so "a\r\nb\r\n" gives "a", "b" and a last empty piece, and an empty text gives one
  // empty line.
  for (std::size_t end; (end = text.find(kCrLf)) != std::string_view::npos;) {
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + kCrLf.size());
  }
  lines.emplace_back(text);
  return lines;
}

// The last line gets its CR LF too, so splitting the result with Lines returns the same lines and
// one empty piece after them.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + std::string(kCrLf);
  return text;
}

// A callback argument as text: numbers in digits, texts as they are.
std::string Show(const Value& value) {
  // A value that is neither number nor text is shown as its type in angle brackets. An argument of
  // the wrong type thus appears in the recorded call and fails the comparison, where it would
  // otherwise be hard to see.
  if (value.IsNumber()) return value.Num().Digits();
  if (value.IsText()) return value.Text();
  return std::string("<") + value.Type() + ">";
}

// A progress callback that records each call as its arguments shown as texts, and can set a
// cancellation flag on the call whose arguments match `cancel_on`.
class ProgressCalls {
 public:
  // The callback shares the record through calls_, so it may stay installed on the server object
  // after this object is gone. The flag is a plain pointer: it has to outlive every call of the
  // callback.
  Value Callback(std::atomic<bool>* flag = nullptr, std::vector<std::string> cancel_on = {}) const {
    return Value::Callback([calls = calls_, flag, cancel_on](const std::vector<Value>& args) {
      std::vector<std::string>& call = calls->emplace_back();
      for (const Value& arg : args) call.push_back(Show(arg));
      // The whole call has to match, argument for argument. A batch call also carries the server's
      // row estimate, so a cancellation is better tied to an event with fixed arguments, such as
      // {"2", "b", "2", "2"}, the start of table b.
      if (flag != nullptr && call == cancel_on) *flag = true;
      return Value{};
    });
  }
  const std::vector<std::vector<std::string>>& calls() const { return *calls_; }
  // The calls with the row estimate of each batch call (event 4) left out: the server's
  // statistics decide it.
  std::vector<std::vector<std::string>> WithoutEstimates() const {
    // Works on a copy, so calls() still holds the estimates. A call {"4", "a", "1", estimate}
    // becomes {"4", "a", "1"}; the size test keeps a bare {"4"}, which ends a restore, as it is.
    std::vector<std::vector<std::string>> calls = *calls_;
    for (std::vector<std::string>& call : calls) {
      if (call.size() == 4 && call[0] == "4") call.pop_back();
    }
    return calls;
  }
  // The rows done of each batch call (event 4), in order.
  std::vector<std::string> BatchRows() const {
    // The third argument is a running total for the table and not the size of the batch: 125,000
    // rows reported at a step of 30,000 give 30000, 60000, 90000, 120000 and 125000.
    std::vector<std::string> rows;
    for (const std::vector<std::string>& call : *calls_) {
      if (call.size() == 4 && call[0] == "4") rows.push_back(call[2]);
    }
    return rows;
  }

 private:
  // Held by shared pointer because callbacks copy the pointer and append to the same vector. That
  // is also why Callback can be const and yet lead to changes here.
  std::shared_ptr<std::vector<std::vector<std::string>>> calls_ =
      std::make_shared<std::vector<std::vector<std::string>>>();
};

// Serves the messages of failed checks. Each entry starts with a blank, and an empty list gives "
// none", so the text can follow a label directly.
std::string Describe(const std::vector<testing::ErrorCall>& calls) {
  std::string text;
  for (const testing::ErrorCall& call : calls) {
    text += " [" + Show(call.nError) + " internal=" + Show(call.lInternal) + " " +
            Show(call.cExtra) + "]";
  }
  return text.empty() ? " none" : text;
}

class BackupTest : public ::testing::Test {
 protected:
  // The order matters: db() dereferences database_, so the database has to exist before the server
  // object is opened on it. The last check stops a test whose connection failed, with the recorded
  // errors as the reason.
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    database_ = std::make_unique<ScratchDatabase>();
    // The process id keeps test processes that run side by side apart, and the counter separates
    // the tests within one process, so FilesInDirectory sees only what its own test left there.
    static int directories = 0;
    directory_ = fs::temp_directory_path() / ("kestrin-backup-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(++directories));
    fs::create_directories(directory_);
    server_ = testing::NewServer(db(), errors_.Callback());
    ASSERT_FALSE(server_->lError.AsBool()) << Describe(errors_.calls());
  }

  // Both members are tested because SetUp may have stopped before filling them. The error code
  // overload of remove_all keeps a failed removal from throwing out of the teardown. database_ is
  // still alive here and goes with the fixture itself.
  void TearDown() override {
    if (server_) server_->End();
    std::error_code ignored;
    if (!directory_.empty()) fs::remove_all(directory_, ignored);
  }

  const std::string& db() const { return database_->name(); }
  testing::Rows Run(std::string_view sql) const { return RunAdmin(sql, db()); }
  // CHECKSUM TABLE answers one row for the table, its name and then the checksum, hence cell 1. A
  // missing row or cell throws from at(), so an odd answer cannot pass as an empty checksum.
  std::string Checksum(const std::string& table) const {
    return Run("CHECKSUM TABLE " + table).at(0).at(1);
  }
  // The names in the dump's directory: a finished or abandoned backup leaves no temporary file.
  std::vector<std::string> FilesInDirectory() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // Looks at every error recorded since the last clear, so a test that provokes errors has to
  // clear them before it calls this.
  void ExpectNoErrors() const {
    EXPECT_TRUE(errors_.calls().empty()) << "errors reported:" << Describe(errors_.calls());
  }

  // Declared first and so destroyed last: the scratch database outlives the server object that is
  // connected to it.
  std::unique_ptr<ScratchDatabase> database_;
  fs::path directory_;
  ErrorCalls errors_;
  std::shared_ptr<TKestrinSrv> server_;
};

TEST_F(BackupTest, WritesTheDumpTextExactlyWithDefaultsAndWithDrop) {
  Run("CREATE TABLE grade (event_id INT PRIMARY KEY, category CHAR(1))");
  // The rows go in with key 2 before key 1, while the dump is expected to hold (1,'T'),(2,'Q').
  // The difference shows that rows are read in the order of the primary key.
  Run("INSERT INTO grade VALUES (2, 'Q'), (1, 'T')");
  Run("CREATE TABLE spare (id INT)");
  const FixedClock clock;
  const std::vector<std::string> header = {"-- CLASS TKestrin, MariaDB backup",
                                           "---------------------------------",
                                           "",
                                           "** Table: grade",
                                           "** Table: spare",
                                           "",
                                           ""};
  const std::vector<std::string> grade_rows = {"",
                                               "",
                                               "--",
                                               "-- Dumping data for table grade",
                                               "--",
                                               "",
                                               "",
                                               "LOCK TABLES grade WRITE;",
                                               "INSERT INTO grade (event_id,category) VALUES "
                                               "(1,'T'),(2,'Q')"};
  const std::vector<std::string> grade_end = {"", "UNLOCK TABLES", "", "** END grade", "", ""};
  // The table spare has no rows, so its section is expected to hold neither the data heading nor
  // LOCK TABLES nor an INSERT line, but still the UNLOCK TABLES and the end marker.
  const std::vector<std::string> spare_end = {"", "UNLOCK TABLES", "", "** END spare", "", ""};
  const std::string footer = "-- Dump completed on 09/23/08 14:05:09\r\n";

  std::vector<std::string> plain = header;
  plain.push_back("** BEGIN grade");
  plain.insert(plain.end(), grade_rows.begin(), grade_rows.end());
  plain.insert(plain.end(), grade_end.begin(), grade_end.end());
  plain.push_back("** BEGIN spare");
  plain.insert(plain.end(), spare_end.begin(), spare_end.end());

  std::vector<std::string> with_drop = header;
  // The drop option adds the CREATE DATABASE line once, and a DROP and a definition at the start
  // of each section. The definitions are taken from CreateInfo, so this test settles where they
  // stand in the file and not how they are worded.
  with_drop.insert(
      with_drop.end(),
      {"** Create database **", "CREATE DATABASE IF NOT EXISTS " + db(), "", "** BEGIN grade",
       "DROP TABLE IF EXISTS grade", server_->CreateInfo("grade").Text()});
  with_drop.insert(with_drop.end(), grade_rows.begin(), grade_rows.end());
  with_drop.insert(with_drop.end(), grade_end.begin(), grade_end.end());
  with_drop.insert(with_drop.end(), {"** BEGIN spare", "DROP TABLE IF EXISTS spare",
                                     server_->CreateInfo("spare").Text()});
  with_drop.insert(with_drop.end(), spare_end.begin(), spare_end.end());

  struct Case {
    const char* name;
    bool drop;
    std::string expected;
  };
  const Case cases[] = {{.name = "defaults", .drop = false, .expected = Join(plain) + footer},
                        {.name = "with drop", .drop = true, .expected = Join(with_drop) + footer}};
  for (const Case& c : cases) {
    const fs::path path = directory_ / (std::string(c.name) + ".sql");
    const Value tables = {"grade", "spare"};
    // False means that the backup was not cancelled. A failed backup answers false as well, so
    // only the file's text and the check for errors after the loop show that it succeeded.
    EXPECT_EQ(server_->Backup(tables, path.string(), c.drop), Value(false)) << c.name;
    EXPECT_EQ(ReadFile(path), c.expected) << c.name;
    // The caller's list holds the names as the dump writes them (the test server tells table
    // names apart by case, so they are not folded).
    EXPECT_EQ(tables[0].Text(), "grade") << c.name;
    EXPECT_EQ(tables[1].Text(), "spare") << c.name;
  }
  ExpectNoErrors();
}

TEST_F(BackupTest, RestoresEveryCommonTypeWithEdgeValuesAndNulls) {
  Run("CREATE TABLE kinds (id INT PRIMARY KEY, i INT, ub BIGINT UNSIGNED, de DECIMAL(38,10), "
      "db DOUBLE, d DATE, dt DATETIME, ts TIMESTAMP NULL, tm TIME, y YEAR, ch CHAR(10), "
      "vc VARCHAR(100), tx TEXT, bl BLOB, ti TINYINT, en ENUM('a','b','c'), "
      "st SET('x','y','z'), bt BIT(8))");
  // Builds one hexadecimal literal of 512 digits for the BLOB column. The high half of a byte
  // comes first: 167 gives 167 >> 4 = 10, "A", and 167 & 15 = 7, "7", together "A7".
  std::string every_byte = "0x";
  for (int byte = 0; byte < 256; ++byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    every_byte += kHex[byte >> 4];
    every_byte += kHex[byte & 15];
  }
  // Row 1 holds the low end of the types' ranges and empty texts, row 2 the high end, row 3 NULL
  // in every column but the key. Row 4 has quotes, backslashes, zero bytes and a text whose own
  // lines look like CREATE DATABASE, DROP TABLE and a section marker: if its CR LF pairs reached
  // the file as real line ends, the restore would take those lines for the dump's.
  Run("INSERT INTO kinds VALUES "
      "(1, -2147483648, 0, -9999999999999999999999999999.9999999999, -1.7976931348623157e308, "
      "'1000-01-01', '1000-01-01 00:00:00', '1970-01-02 00:00:00', '-838:59:59', 1901, '', '', "
      "'', '', -128, 'a', '', b'0'),"
      "(2, 2147483647, 18446744073709551615, 9999999999999999999999999999.9999999999, "
      "2.2250738585072014e-308, '9999-12-31', '9999-12-31 23:59:59', '2038-01-18 00:00:00', "
      "'838:59:59', 2155, 'O''Brien', 'four bytes: \xF0\x9F\x98\x80 \xF0\x9D\x84\x9E', "
      "REPEAT('long text ', 1000), " +
      every_byte +
      ", 127, 'c', 'x,y,z', b'11111111'),"
      "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, NULL),"
      "(4, 0, 1, 0.0000000001, 0.1, '0000-00-00', '2024-02-29 12:34:56', NULL, '00:00:00', 0, "
      "'a\\\\b', 'quote \\' and \\\" and \\\\ backslash\\r\\nCR LF\\0zero\\Z', "
      "'x\\r\\nCREATE DATABASE IF NOT EXISTS elsewhere\\r\\nDROP TABLE kinds;\\r\\n** BEGIN no', "
      "0x000D0A275C22, 1, 'b', 'x,z', b'10100101')");
  // The checksum only says whether the restored table differs. This copy survives the DROP below
  // and lets the last loop name the column and the row.
  Run("CREATE TABLE original AS SELECT * FROM kinds");
  const std::string checksum = Checksum("kinds");
  const fs::path path = directory_ / "kinds.sql";
  ASSERT_EQ(server_->Backup({"kinds"}, path.string(), true), Value(false));

  // Restored from another current database: the dump selects its own.
  Run("DROP TABLE kinds");
  const ScratchDatabase elsewhere;
  ASSERT_EQ(server_->SelectDB(elsewhere.name()), Value(true));
  EXPECT_EQ(server_->Restore(path.string()), Value(true));
  EXPECT_EQ(server_->cDBName.Text(), db());
  ExpectNoErrors();

  EXPECT_EQ(Checksum("kinds"), checksum);
  EXPECT_EQ(Run("SELECT COUNT(*) FROM kinds").at(0).at(0), "4");
  for (const char* column : {"i", "ub", "de", "db", "d", "dt", "ts", "tm", "y", "ch", "vc", "tx",
                             "bl", "ti", "en", "st", "bt"}) {
    const std::string c = column;
    // The cast compares bytes, so a collation cannot hide a change of case or of trailing blanks.
    // The <=> operator treats NULL as a value: two NULLs are equal, and NULL against anything else
    // counts as a difference, where = would give NULL and drop the row from the result.
    const testing::Rows differing =
        Run("SELECT k.id FROM kinds k JOIN original o USING (id) WHERE NOT (CAST(k." + c +
            " AS BINARY) <=> CAST(o." + c + " AS BINARY))");
    // The part after << is evaluated only when the check fails, so at(0) is not reached while the
    // result is empty.
    EXPECT_TRUE(differing.empty()) << "column " << c << " differs in row " << differing.at(0).at(0);
  }
}

TEST_F(BackupTest, EscapedLiteralCarriesEveryByteIntoABlob) {
  Run("CREATE TABLE bytes (b BLOB)");
  // The string begins with the byte 0, so code that took it as a zero-terminated text would lose
  // all of it. Quotes, backslashes and line ends follow in their turn among the 256 bytes.
  std::string every_byte;
  std::string hex;
  for (int byte = 0; byte < 256; ++byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    every_byte += static_cast<char>(byte);
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  const Value escaped = MYSQLESCAPE(every_byte, server_->hMysql);
  ASSERT_EQ(server_->Execute("INSERT INTO bytes VALUES ('" + escaped.Text() + "')"), Value(true));
  ExpectNoErrors();
  // Read back as hexadecimal digits, so that the comparison does not depend on how the connection
  // converts or prints raw bytes.
  EXPECT_EQ(Run("SELECT HEX(b) FROM bytes").at(0).at(0), hex);
}

TEST_F(BackupTest, ReadsInSelectsByKeyOrByOffsetAndReportsEachBatch) {
  Run("CREATE TABLE keyed (id INT PRIMARY KEY, v INT)");
  Run("INSERT INTO keyed SELECT seq, seq FROM seq_1_to_125000");
  Run("CREATE TABLE pair (a INT, b INT, v INT, PRIMARY KEY (a, b))");
  // Each number is split into two key columns: 50,000 becomes (500, 0) and 100,000 becomes (1000,
  // 0). Those are the last keys of the first two pages, from which the expected conditions "a >
  // 500 OR (a = 500 AND b > 0)" and its like for 1000 come.
  Run("INSERT INTO pair SELECT seq DIV 100, seq MOD 100, seq FROM seq_1_to_125000");
  Run("CREATE TABLE heap (v INT)");
  Run("INSERT INTO heap SELECT seq FROM seq_1_to_125000");
  Run("CREATE TABLE hundred (v INT)");
  // Exactly two full pages. Without a key, the second page gives no sign that it is the last, so a
  // third SELECT that returns no rows is expected, while the progress callback still hears of two
  // batches only.
  Run("INSERT INTO hundred SELECT seq FROM seq_1_to_100000");
  struct Case {
    const char* table;
    Value step;
    std::size_t rows;
    std::vector<std::string> batch_rows;  // of each batch call
    std::vector<std::string> selects;
  };
  std::vector<std::string> every_500;
  for (int rows = 500; rows <= 125000; rows += 500) every_500.push_back(std::to_string(rows));
  const std::vector<std::string> by_key = {
      "SELECT * FROM keyed ORDER BY id LIMIT 50000",
      "SELECT * FROM keyed WHERE id > 50000 ORDER BY id LIMIT 50000",
      "SELECT * FROM keyed WHERE id > 100000 ORDER BY id LIMIT 50000"};
  // The step decides how often progress is reported, not how rows are read: the SELECTs stay at
  // 50,000 rows each. Steps of 0, -3 and an empty value report like 500. With 30,000 the count
  // runs on across pages, so 60000 is reported in the middle of the second one, and the remainder
  // of 5,000 rows gets a last report of 125000. A step larger than the table gives that last
  // report alone.
  const Case cases[] = {
      {.table = "keyed", .step = 500, .rows = 125000, .batch_rows = every_500, .selects = by_key},
      {.table = "keyed", .step = 0, .rows = 125000, .batch_rows = every_500, .selects = by_key},
      {.table = "keyed", .step = -3, .rows = 125000, .batch_rows = every_500, .selects = by_key},
      {.table = "keyed",
       .step = Value{},
       .rows = 125000,
       .batch_rows = every_500,
       .selects = by_key},
      {.table = "keyed",
       .step = 30000,
       .rows = 125000,
       .batch_rows = {"30000", "60000", "90000", "120000", "125000"},
       .selects = by_key},
      {.table = "keyed",
       .step = 1000000,
       .rows = 125000,
       .batch_rows = {"125000"},
       .selects = by_key},
      {.table = "pair",
       .step = 50000,
       .rows = 125000,
       .batch_rows = {"50000", "100000", "125000"},
       .selects =
           {"SELECT * FROM pair ORDER BY a, b LIMIT 50000",
            "SELECT * FROM pair WHERE a > 500 OR (a = 500 AND b > 0) ORDER BY a, b LIMIT 50000",
            "SELECT * FROM pair WHERE a > 1000 OR (a = 1000 AND b > 0) ORDER BY a, b LIMIT 50000"}},
      {.table = "heap",
       .step = 50000,
       .rows = 125000,
       .batch_rows = {"50000", "100000", "125000"},
       .selects = {"SELECT * FROM heap LIMIT 0, 50000", "SELECT * FROM heap LIMIT 50000, 50000",
                   "SELECT * FROM heap LIMIT 100000, 50000"}},
      {.table = "hundred",
       .step = 50000,
       .rows = 100000,
       .batch_rows = {"50000", "100000"},
       .selects = {"SELECT * FROM hundred LIMIT 0, 50000",
                   "SELECT * FROM hundred LIMIT 50000, 50000",
                   "SELECT * FROM hundred LIMIT 100000, 50000"}},
  };

  const long connection = testing::ConnectionId(server_->hMysql);
  int run = 0;
  for (const Case& c : cases) {
    const std::string name = std::string(c.table) + " step " + Show(c.step);
    const fs::path path = directory_ / ("batches" + std::to_string(++run) + ".sql");
    // Marks the place in the server's statement log before the backup starts, so that StatementsOf
    // returns what this connection sent in this round and not in earlier ones.
    const testing::StatementMark mark = testing::MarkStatements(connection);
    const ProgressCalls progress;
    server_->bOnBackUp = progress.Callback();
    ASSERT_EQ(server_->Backup({c.table}, path.string(), false, false, c.step), Value(false))
        << name;
    EXPECT_EQ(progress.BatchRows(), c.batch_rows) << name;
    std::vector<std::string> selects;
    for (const std::string& statement : testing::StatementsOf(connection, mark)) {
      const std::string prefix = "SELECT * FROM " + std::string(c.table) + " ";
      // The statement with LIMIT 1 is not one of the pages, so it is left out of the comparison.
      // The blank at the end of the prefix keeps a table with a longer name from matching.
      if (statement.starts_with(prefix) && statement != prefix + "LIMIT 1") {
        selects.push_back(statement);
      }
    }
    EXPECT_EQ(selects, c.selects) << name;

    std::size_t groups = 0;  // over the INSERT lines, each of at most a megabyte
    for (const std::string& line : Lines(ReadFile(path))) {
      if (!line.starts_with("INSERT INTO")) continue;
      ++groups;
      // Each "),(" stands between two groups of values, so a line holds one group more than it has
      // separators. Counting this way works because the columns are integers; a text value could
      // hold the same three characters.
      for (std::size_t at = line.find("),("); at != std::string::npos;
           at = line.find("),(", at + 1)) {
        ++groups;
      }
    }
    EXPECT_EQ(groups, c.rows) << name;
  }
  ExpectNoErrors();
}

TEST_F(BackupTest, SplitsALargeTableIntoInsertLinesThatRestoreUnderThePacketLimit) {
  constexpr std::size_t kPacketLimitDefault = 16u << 20;
  // The size of the table proves something only if the server would refuse it as one statement.
  // 16u << 20 is 16,777,216 bytes; a server set to accept more would let a dump with oversized
  // lines pass.
  ASSERT_LE(std::stoul(Run("SELECT @@max_allowed_packet").at(0).at(0)), kPacketLimitDefault);
  // 40 MiB of rows of 10 KiB, and one row longer than a line may be.
  Run("CREATE TABLE big (id INT PRIMARY KEY, payload MEDIUMTEXT)");
  // MD5 gives 32 characters, so each payload is 32 * 320 = 10,240 bytes, and 4,096 of them make
  // 41,943,040 bytes. The row added next is longer than a whole line may be and has to be written
  // alone.
  Run("INSERT INTO big SELECT seq, REPEAT(MD5(seq), 320) FROM seq_1_to_4096");
  Run("INSERT INTO big VALUES (5000, REPEAT('x', 1600000))");
  const std::string checksum = Checksum("big");
  // The server logs every statement; this connection's are too large to log.
  ASSERT_EQ(server_->Execute("SET SESSION sql_log_off = 1"), Value(true));

  const fs::path path = directory_ / "big.sql";
  ASSERT_EQ(server_->Backup({"big"}, path.string(), true), Value(false));
  std::size_t inserts = 0;
  for (const std::string& line : Lines(ReadFile(path))) {
    if (!line.starts_with("INSERT INTO")) continue;
    ++inserts;
    // The limit includes the line end, hence the two bytes added to the size. A line over the
    // limit is accepted only when it holds a single row, because a row cannot be divided between
    // two INSERT statements.
    const bool one_row = line.find("),(") == std::string::npos;
    EXPECT_TRUE(line.size() + kCrLf.size() <= backup::kMaxInsertLine || one_row)
        << "INSERT line " << inserts << " has " << line.size() << " bytes";
  }
  // The 40 MiB of payload with the separators between the rows do not fit into 40 lines of a
  // megabyte, so fewer than 41 lines would mean that some line was too long.
  EXPECT_GE(inserts, 41u);

  Run("DROP TABLE big");
  EXPECT_EQ(server_->Restore(path.string()), Value(true));
  ExpectNoErrors();
  EXPECT_EQ(Checksum("big"), checksum);
  EXPECT_EQ(Run("SELECT COUNT(*) FROM big").at(0).at(0), "4097");
}

TEST_F(BackupTest, CancellingFromTheCallbackWritesNothing) {
  Run("CREATE TABLE a (v INT)");
  Run("INSERT INTO a VALUES (1)");
  Run("CREATE TABLE b (v INT)");
  struct Case {
    const char* name;
    bool existing_file;
  };
  for (const Case& c : {Case{"no file yet", false}, Case{"existing file", true}}) {
    const fs::path path = directory_ / "cancelled.sql";
    if (c.existing_file) WriteFile(path, "the old dump");
    std::atomic<bool> cancel = false;
    const ProgressCalls progress;
    // The flag is set at the start of table b, when a has already been read and reported. If rows
    // went straight to the target file, a's would be there by now.
    server_->bOnBackUp = progress.Callback(&cancel, {"2", "b", "2", "2"});
    EXPECT_EQ(server_->Backup({"a", "b"}, path.string(), false, true, {}, {}, {}, &cancel),
              Value(true))
        << c.name;
    // Event 1 opens the backup, event 2 gives a table's name, the number of tables and its place
    // among them, event 4 the rows done so far, and event 0 closes a cancelled run. No batch call
    // follows for b, so its rows were not read.
    const std::vector<std::vector<std::string>> expected = {
        {"1"}, {"2", "a", "2", "1"}, {"4", "a", "1"}, {"2", "b", "2", "2"}, {"0"}};
    EXPECT_EQ(progress.WithoutEstimates(), expected) << c.name;
    if (c.existing_file) {
      EXPECT_EQ(ReadFile(path), "the old dump") << c.name;
      EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"cancelled.sql"}) << c.name;
      fs::remove(path);
    } else {
      EXPECT_TRUE(FilesInDirectory().empty()) << c.name;
    }
  }
  ExpectNoErrors();
}

TEST_F(BackupTest, ReportsEachFailureWithItsCodeAndChangesNoFile) {
  Run("CREATE TABLE t (v INT)");
  Run("INSERT INTO t VALUES (1)");
  const fs::path existing = directory_ / "existing.sql";
  const fs::path fresh = directory_ / "fresh.sql";
  const std::string missing_directory = (directory_ / "no such directory" / "x.sql").string();
  // Keeps to the contract of write(2), -1 with the reason in errno, so that the backup meets it as
  // it would a full disk.
  const auto every_write_fails = [](int, const void*, std::size_t) -> long {
    errno = ENOSPC;
    return -1;
  };
  struct Case {
    const char* name;
    std::function<Value(TKestrinSrv&)> call;
    // Code 9018 stands for no current database, 9020 for a target that already exists without
    // leave to overwrite and for a file to restore that is missing, 9021 for an empty or omitted
    // list of tables, and 9026 for a file that cannot be created or written.
    int code;
    bool fails_writing;
    std::string file = {};  // the user's file the message names ("" when none applies)
  };
  const Case cases[] = {
      {"backup without a current database",
       [&](TKestrinSrv&) {
         const auto no_database = testing::NewServer({}, errors_.Callback());
         // Takes over the callback that the loop has just set on server_, so that the check on
         // progress calls covers this second object as well.
         no_database->bOnBackUp = server_->bOnBackUp;
         const Value result = no_database->Backup({"t"}, fresh.string());
         no_database->End();
         return result;
       },
       9018, false},
      {"backup over an existing file",
       [&](TKestrinSrv& s) { return s.Backup({"t"}, existing.string()); }, 9020, false,
       existing.string()},
      {"restore of a missing file", [&](TKestrinSrv& s) { return s.Restore(fresh.string()); }, 9020,
       false, fresh.string()},
      {"backup of no tables",
       [&](TKestrinSrv& s) { return s.Backup(Value::MakeArray(), fresh.string()); }, 9021, false},
      {"backup of an omitted list", [&](TKestrinSrv& s) { return s.Backup({}, fresh.string()); },
       9021, false},
      {"backup into a missing directory",
       [&](TKestrinSrv& s) { return s.Backup({"t"}, missing_directory); }, 9026, false,
       missing_directory},
      {"backup whose writes fail", [&](TKestrinSrv& s) { return s.Backup({"t"}, fresh.string()); },
       9026, true, fresh.string()},
      {"backup over an existing file whose writes fail",
       [&](TKestrinSrv& s) { return s.Backup({"t"}, existing.string(), false, true); }, 9026, true,
       existing.string()},
  };
  for (const Case& c : cases) {
    // Written afresh for each case, so that damage done in one case cannot hide or cause a failure
    // in the next. This goes through an ordinary stream and not through the replaced write call.
    WriteFile(existing, "the old dump");
    errors_.clear();
    const ProgressCalls progress;
    server_->bOnBackUp = progress.Callback();
    server_->bOnRestore = progress.Callback();
    Value result;
    {
      // Held in a block so that the normal write call is back before the checks. A failed backup
      // over an existing file has to leave the old text in place, which means that nothing may be
      // written to the target itself before the new dump is complete.
      const WriteCallGuard writes(c.fails_writing ? backup::WriteCall(every_write_fails)
                                                  : backup::WriteCall());
      result = c.call(*server_);
    }
    EXPECT_EQ(result, Value(false)) << c.name;
    ASSERT_EQ(errors_.calls().size(), 1u) << c.name << ":" << Describe(errors_.calls());
    EXPECT_EQ(errors_.calls()[0].nError.AsInt(), c.code) << c.name;
    EXPECT_EQ(errors_.calls()[0].lInternal, Value(true)) << c.name;
    if (!c.file.empty()) {
      EXPECT_TRUE(Show(errors_.calls()[0].cExtra).starts_with(c.file))
          << c.name << ": " << Show(errors_.calls()[0].cExtra);
    }
    // The checks come before any progress; a failed write comes after it.
    EXPECT_EQ(progress.calls().empty(), !c.fails_writing) << c.name;
    EXPECT_EQ(ReadFile(existing), "the old dump") << c.name;
    EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"existing.sql"}) << c.name;
  }
}

TEST_F(BackupTest, AnErrorThrownFromACallbackLeavesNoFileAndNoQuery) {
  Run("CREATE TABLE t (id INT PRIMARY KEY)");
  Run("INSERT INTO t VALUES (1), (2)");
  const auto thrower = Value::Callback([](const std::vector<Value>& args) -> Value {
    // The size is tested first because event 1 comes with a single argument. Event 2 announces the
    // table, so this throws after t has been dumped and before the missing table is read.
    if (args.size() > 1 && args[0].AsInt() == 2 && args[1].Text() == "missing") {
      throw std::runtime_error("stop");
    }
    return Value{};
  });
  struct Case {
    const char* name;
    bool from_error_callback;  // else from the progress callback
  };
  for (const Case& c : {Case{"progress callback", false}, Case{"error callback", true}}) {
    const fs::path path = directory_ / "thrown.sql";
    if (c.from_error_callback) {
      // The SELECT of a missing table fails while its query is being made.
      server_->bOnError = Value::Callback(
          [](const std::vector<Value>&) -> Value { throw std::runtime_error("stop"); });
      // Removes the throwing progress callback of the round before. It would otherwise throw
      // first, and the error callback would not be reached.
      server_->bOnBackUp = Value{};
    } else {
      server_->bOnBackUp = thrower;
    }
    EXPECT_THROW(server_->Backup({"t", "missing"}, path.string()), std::runtime_error) << c.name;
    EXPECT_TRUE(FilesInDirectory().empty()) << c.name;
    // The exception passes out through Backup, so queries that were open at that moment have to be
    // ended on the way. One left in this list would still occupy the connection.
    EXPECT_EQ(server_->aQueries.Len(), 0u) << c.name;
  }
}

TEST_F(BackupTest, WritesTheSameFileWhenTheSystemWritesLittleAtATime) {
  Run("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))");
  Run("INSERT INTO t SELECT seq, CONCAT('row ', seq) FROM seq_1_to_300");
  // The two files are compared whole. Without the fixed clock their footers would differ whenever
  // a second passed between the two backups.
  const FixedClock clock;
  const fs::path whole = directory_ / "whole.sql";
  ASSERT_EQ(server_->Backup({"t"}, whole.string()), Value(false));
  const fs::path pieces = directory_ / "pieces.sql";
  {
    // Writes at most 7 bytes and returns that number, as the system may do for any write. The
    // caller has to go on from the first byte not taken; a caller that took the short count for
    // success would leave gaps in the file.
    const WriteCallGuard writes([](int fd, const void* data, std::size_t size) -> long {
      return static_cast<long>(::write(fd, data, size < 7 ? size : 7));
    });
    ASSERT_EQ(server_->Backup({"t"}, pieces.string()), Value(false));
  }
  EXPECT_EQ(ReadFile(pieces), ReadFile(whole));
  ExpectNoErrors();
}

TEST_F(BackupTest, AFailedWriteInsideATableLeavesTheConnectionInStep) {
  // The file fails at its first flush, while the SELECT of a later batch is still unread.
  Run("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
  Run("INSERT INTO t SELECT seq, REPEAT('x', 1000) FROM seq_1_to_3000");
  const FixedClock clock;
  const fs::path before = directory_ / "before.sql";
  ASSERT_EQ(server_->Backup({"t"}, before.string()), Value(false));
  {
    // The failure comes while rows of a SELECT are still on their way. They have to be read off or
    // discarded before the connection can carry another statement, and the backup made after this
    // block, on the same connection, fails or differs if they are not.
    const WriteCallGuard writes([](int, const void*, std::size_t) -> long {
      errno = ENOSPC;
      return -1;
    });
    EXPECT_EQ(server_->Backup({"t"}, (directory_ / "failed.sql").string()), Value(false));
  }
  ASSERT_EQ(errors_.calls().size(), 1u) << Describe(errors_.calls());
  EXPECT_EQ(errors_.calls()[0].nError.AsInt(), 9026);
  errors_.clear();
  const fs::path after = directory_ / "after.sql";
  ASSERT_EQ(server_->Backup({"t"}, after.string()), Value(false));
  // Compared inside EXPECT_TRUE, which keeps a failure's message short: the two files are about 3
  // MB each, and EXPECT_EQ would print both.
  EXPECT_TRUE(ReadFile(after) == ReadFile(before)) << "the backup after the failure differs";
  ExpectNoErrors();
}

TEST_F(BackupTest, RestoreRunsOnlyLinesThatStartWithAStatementKeyword) {
  const fs::path path = directory_ / "handmade.sql";
  WriteFile(path,
            Join({"-- a dump written by hand", "** BEGIN student",
                  "  CREATE TABLE student (id INT, note VARCHAR(100));",
                  "INSERT INTO student (id,note) VALUES (1,'DROP TABLE student')",
                  "-- DROP TABLE student", "x INSERT INTO student VALUES (2,'x')",
                  "LOCK TABLES student WRITE;", "UNLOCK TABLES", "** END student", "-- the end"}));
  const ProgressCalls progress;
  server_->bOnRestore = progress.Callback();
  const long connection = testing::ConnectionId(server_->hMysql);
  const testing::StatementMark mark = testing::MarkStatements(connection);
  EXPECT_EQ(server_->Restore(path.string()), Value(true));

  // The server's log drops the blanks in front of a statement. The session's settings are read
  // and set before the lines and put back after them, the locks always released and the rows
  // committed.
  const std::vector<std::string> expected_statements = {
      "CREATE TABLE student (id INT, note VARCHAR(100))",
      "INSERT INTO student (id,note) VALUES (1,'DROP TABLE student')",
      "LOCK TABLES student WRITE",
      "UNLOCK TABLES",
      "UNLOCK TABLES",
      "COMMIT"};
  std::vector<std::string> statements = testing::StatementsOf(connection, mark);
  // Guards the indexes and iterators that follow: the first two statements and the last are
  // checked by their beginnings, and the range between them is formed with begin() + 2 and end() -
  // 1.
  ASSERT_GE(statements.size(), 3u);
  EXPECT_TRUE(statements.front().starts_with("SELECT @@SESSION.sql_mode")) << statements.front();
  EXPECT_TRUE(statements[1].starts_with("SET NAMES utf8mb4")) << statements[1];
  EXPECT_TRUE(statements.back().starts_with("SET SESSION sql_mode")) << statements.back();
  EXPECT_EQ(std::vector<std::string>(statements.begin() + 2, statements.end() - 1),
            expected_statements);
  std::vector<std::vector<std::string>> expected_calls = {
      {"1"}, {"3", "", "11", "1"}, {"3", "", "11", "2"}};
  for (int line = 3; line <= 11; ++line) {
    expected_calls.push_back({"3", "student", "11", std::to_string(line)});
  }
  expected_calls.push_back({"4"});
  EXPECT_EQ(progress.calls(), expected_calls);
  EXPECT_EQ(Run("SELECT id, note FROM student"), (testing::Rows{{"1", "DROP TABLE student"}}));
  ExpectNoErrors();
}

// A connection killed part-way stops the restore at the line that met the loss, with or without
// reconnecting: no later line runs (on a connection lost for good each would fail again).
TEST_F(BackupTest, RestoreStopsAtALostConnection) {
  const fs::path path = directory_ / "lost.sql";
  WriteFile(path, Join({"** BEGIN student", "CREATE TABLE student (id INT);",
                        "INSERT INTO student VALUES (1)", "INSERT INTO student VALUES (2)",
                        "INSERT INTO student VALUES (3)", "UNLOCK TABLES", "** END student",
                        "-- Dump completed on 09/23/08 14:05:09"}));
  for (const bool reconnect : {false, true}) {
    const std::string label = reconnect ? "lReConnect on" : "lReConnect off";
    Run("DROP TABLE IF EXISTS student");
    errors_.clear();
    server_->lReConnect = reconnect;
    const long connection = testing::ConnectionId(server_->hMysql);
    server_->bOnRestore = Value::Callback([&](const std::vector<Value>& args) {
      if (args.at(0) == Value(3) && args.at(3) == Value(3)) {
        EXPECT_TRUE(testing::KillConnection(connection)) << label;
      }
      return Value{};
    });
    EXPECT_EQ(server_->Restore(path.string()), Value(false)) << label;
    EXPECT_TRUE(server_->lError.AsBool()) << label;
    const std::vector<testing::ErrorCall> calls = errors_.calls();
    // The first error is the server's own, not internal, for the statement that met the loss. The
    // second, 9045, is the restore's report that it stopped. More than two would mean that later
    // lines were tried.
    ASSERT_EQ(calls.size(), 2u) << label << Describe(calls);
    EXPECT_EQ(calls[0].lInternal, Value(false)) << label;
    EXPECT_EQ(calls[1].nError, Value(9045)) << label;
    EXPECT_EQ(calls[1].lInternal, Value(true)) << label;
    EXPECT_EQ(Run("SELECT COUNT(*) FROM student"), (testing::Rows{{"0"}})) << label;
    // The callback refers to the label and the connection number of this round, so it must not
    // stay installed after they are gone.
    server_->bOnRestore = Value{};
    // Without reconnecting, the object is left with a dead connection, so it is opened again for
    // the next round.
    if (!reconnect)
      server_->New(server_->cHost, server_->cUser, server_->cPassword, server_->nPort, Value{},
                   db(), errors_.Callback());
  }
}

// Dumps written before the header changed carry the older first line; it is a comment like the
// current one, so they restore the same way.
TEST_F(BackupTest, RestoresADumpWithTheOlderHeader) {
  const fs::path path = directory_ / "older.sql";
  // Neither CREATE TABLE nor INSERT ends in a semicolon here, so it is the line end that closes a
  // statement in this kind of dump.
  WriteFile(path, Join({"-- CLASS TKestrin, for [x]Harbour", "---------------------------------",
                        "", "** Table: old", "", "", "** BEGIN old", "CREATE TABLE old (id INT)",
                        "LOCK TABLES old WRITE;", "INSERT INTO old (id) VALUES (1),(2)", "",
                        "UNLOCK TABLES", "", "** END old", "", "",
                        "-- Dump completed on 09/23/08 14:05:09"}));
  EXPECT_EQ(server_->Restore(path.string()), Value(true));
  EXPECT_EQ(Run("SELECT id FROM old ORDER BY id"), (testing::Rows{{"1"}, {"2"}}));
  ExpectNoErrors();
}

TEST_F(BackupTest, RestoreWithTheFlagAlreadySetRunsNothing) {
  const fs::path path = directory_ / "never.sql";
  WriteFile(path, Join({"CREATE TABLE never (id INT)"}));
  const ProgressCalls progress;
  server_->bOnRestore = progress.Callback();
  std::atomic<bool> cancel = true;
  // A cancelled restore answers false, unlike a cancelled backup, which answers true. No error is
  // reported, so the closing event 0 is what tells a cancellation from a failure.
  EXPECT_EQ(server_->Restore(path.string(), &cancel), Value(false));
  EXPECT_EQ(progress.calls(), (std::vector<std::vector<std::string>>{{"1"}, {"0"}}));
  EXPECT_TRUE(Run("SHOW TABLES LIKE 'never'").empty());
  ExpectNoErrors();
}

TEST_F(BackupTest, RestoreInsideAnOpenTransactionRunsNothingAndLeavesItOpen) {
  const fs::path path = directory_ / "inside.sql";
  WriteFile(path, Join({"CREATE TABLE inside (id INT)"}));
  Run("CREATE TABLE t (v INT)");
  ASSERT_EQ(server_->BeginTransaction(), Value(true));
  ASSERT_EQ(server_->Execute("INSERT INTO t VALUES (1)"), Value(true));
  // Its DROP and CREATE TABLE would commit the caller's insert on the spot.
  EXPECT_EQ(server_->Restore(path.string()), Value(false));
  ASSERT_EQ(errors_.calls().size(), 1u) << Describe(errors_.calls());
  EXPECT_EQ(errors_.calls()[0].nError.AsInt(), 9062);
  EXPECT_EQ(errors_.calls()[0].lInternal, Value(true));
  EXPECT_TRUE(server_->InTransaction().AsBool());
  server_->RollBack();
  // Had the restore committed the transaction, the row would have survived the rollback and would
  // be visible here.
  EXPECT_TRUE(Run("SELECT v FROM t").empty());
  EXPECT_TRUE(Run("SHOW TABLES LIKE 'inside'").empty());
}

// The first row's cells of a statement run through the server object itself, so that its own
// session is seen.
testing::Row SessionRow(TKestrinSrv& server, const std::string& statement) {
  const std::shared_ptr<TKestrinQry> query = server.Query(statement);
  testing::Row row;
  // Fields are numbered from 1 up to and including FCount. The values are trimmed, so blanks
  // around a setting do not matter when two rows are compared.
  for (int field = 1; field <= query->FCount().AsInt(); ++field) {
    row.push_back(std::string(TrimText(query->FieldGet(field).View())));
  }
  query->End();
  return row;
}

TEST_F(BackupTest, RestoresTheSameInAnySessionAndPutsTheSessionBack) {
  Run("CREATE TABLE texts (id INT PRIMARY KEY, v VARCHAR(200), b BLOB) CHARACTER SET utf8mb4");
  // A value that, read without its backslashes, would end the INSERT line and run statements.
  Run("INSERT INTO texts VALUES (1, 'x\\'),(99,\\'injected\\', NULL)\\r\\nINSERT INTO texts VALUES "
      "(98, \\'injected\\', NULL)\\r\\n', 0x5C27), "
      "(2, 'four bytes \xF0\x9F\x98\x80, three \xE2\x82\xAC, back\\\\slash \"quote\"', 0x0D0A00), "
      "(3, 'line\\nbreak', NULL)");
  Run("CREATE TABLE original AS SELECT * FROM texts");
  const std::string checksum = Checksum("texts");
  struct Case {
    const char* name;
    const char* backup_session;   // run before the backup
    const char* restore_session;  // run before the restore
  };
  // "DO 0" does nothing, so a case that keeps the defaults can run through the same steps. Each
  // case changes how one side reads backslashes or encodes text, and the restored rows must still
  // be the same.
  const Case cases[] = {
      {.name = "default sessions", .backup_session = "DO 0", .restore_session = "DO 0"},
      {.name = "restored in NO_BACKSLASH_ESCAPES",
       .backup_session = "DO 0",
       .restore_session = "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"},
      {.name = "written in NO_BACKSLASH_ESCAPES",
       .backup_session = "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'",
       .restore_session = "DO 0"},
      {.name = "both in latin1 and NO_BACKSLASH_ESCAPES",
       .backup_session =
           "SET NAMES latin1, SESSION sql_mode = 'NO_BACKSLASH_ESCAPES,PAD_CHAR_TO_FULL_LENGTH'",
       .restore_session = "SET NAMES latin1, SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"},
  };

  const std::string settings =
      "SELECT @@SESSION.sql_mode, @@character_set_client, @@character_set_results, "
      "@@collation_connection, @@SESSION.foreign_key_checks, @@SESSION.time_zone, "
      "@@SESSION.autocommit";
  int run = 0;
  for (const Case& c : cases) {
    const fs::path path = directory_ / ("session" + std::to_string(++run) + ".sql");
    ASSERT_EQ(server_->Execute(c.backup_session), Value(true)) << c.name;
    const testing::Row before_backup = SessionRow(*server_, settings);
    ASSERT_EQ(server_->Backup({"texts"}, path.string(), true), Value(false)) << c.name;
    EXPECT_FALSE(server_->lError.AsBool()) << c.name;
    EXPECT_EQ(SessionRow(*server_, settings), before_backup) << c.name;
    // Ends the session that was altered for the backup and opens a fresh one, so that only
    // restore_session decides the settings the restore meets. The same is done after the restore,
    // before the next case.
    server_->End();
    server_ = testing::NewServer(db(), errors_.Callback());

    ASSERT_EQ(server_->Execute(c.restore_session), Value(true)) << c.name;
    const testing::Row before_restore = SessionRow(*server_, settings);
    EXPECT_EQ(server_->Restore(path.string()), Value(true)) << c.name;
    EXPECT_EQ(SessionRow(*server_, settings), before_restore) << c.name;
    EXPECT_EQ(Checksum("texts"), checksum) << c.name;
    // A row numbered 98 or 99 would show that the text of row 1 had been run as statements.
    EXPECT_EQ(Run("SELECT COUNT(*) FROM texts").at(0).at(0), "3") << c.name;
    server_->End();
    server_ = testing::NewServer(db(), errors_.Callback());
  }
  ExpectNoErrors();
}

TEST_F(BackupTest, KeepsQuotedNamesAndLeavesGeneratedColumnsOut) {
  // The column names are reserved words or hold a blank, so they are valid only in backquotes. The
  // default and the comment hold line breaks, which a definition carried on one line of the dump
  // has to bring back unchanged.
  Run("CREATE TABLE odd (`order` INT, `select` VARCHAR(5) DEFAULT 'a\\nb', `my col` INT COMMENT "
      "'two\\r\\nlines', `from` INT AS (`order` * 2) VIRTUAL)");
  Run("CREATE TABLE computed (id INT PRIMARY KEY, price INT, total INT AS (price * 2) VIRTUAL, "
      "stored INT AS (price + 1) PERSISTENT, note VARCHAR(10))");
  Run("INSERT INTO computed (id, price, note) SELECT seq, seq * 10, 'n' FROM seq_1_to_50");
  const std::string odd_definition = Run("SHOW CREATE TABLE odd").at(0).at(1);
  const std::string computed_definition = Run("SHOW CREATE TABLE computed").at(0).at(1);
  // CHECKSUM TABLE is not stable over virtual columns.
  const std::string content =
      "SELECT GROUP_CONCAT(CONCAT_WS(':', id, price, total, stored, note) ORDER BY id) FROM "
      "computed";
  const testing::Rows rows = Run(content);
  const fs::path path = directory_ / "names.sql";
  ASSERT_EQ(server_->Backup({"odd", "computed"}, path.string(), true), Value(false));
  for (const std::string& line : Lines(ReadFile(path))) {
    if (line.starts_with("INSERT INTO computed")) {
      // Values cannot be inserted into generated columns, so total and stored must be missing from
      // the column list while note, which stands after them, is kept. The values of the first row,
      // 1 and 1 * 10, show that list and values still match.
      EXPECT_TRUE(line.starts_with("INSERT INTO computed (id,price,note) VALUES (1,10,'n'),"))
          << line.substr(0, 80);
    }
  }
  EXPECT_EQ(server_->Restore(path.string()), Value(true));
  ExpectNoErrors();
  EXPECT_EQ(Run("SHOW CREATE TABLE odd").at(0).at(1), odd_definition);
  EXPECT_EQ(Run("SHOW CREATE TABLE computed").at(0).at(1), computed_definition);
  EXPECT_EQ(Run(content), rows);
}

// Every line end made LF only, as a checkout that converts line ends leaves a file.
std::string WithLf(std::string text) {
  // Removes just the CR of each pair, so "a\r\nb" becomes "a\nb" and a CR without an LF after it
  // stays. The loop ends because every step removes one pair.
  for (std::size_t at; (at = text.find(kCrLf)) != std::string::npos;) text.erase(at, 1);
  return text;
}

TEST_F(BackupTest, ADamagedDumpRunsNothingAndNamesItsFileAndLine) {
  Run("CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(40))");
  Run("INSERT INTO a SELECT seq, REPEAT('a', 30) FROM seq_1_to_60000");
  Run("CREATE TABLE b (id INT PRIMARY KEY)");
  Run("INSERT INTO b SELECT seq FROM seq_1_to_10");
  const fs::path whole = directory_ / "whole.sql";
  ASSERT_EQ(server_->Backup({"a", "b"}, whole.string(), true), Value(false));
  const std::string dump = ReadFile(whole);
  const std::size_t insert = dump.find("INSERT INTO a");
  // Looks for a row boundary a quarter of the dump's length further on and steps past the closing
  // parenthesis. Text cut there ends in a complete row, so the row alone gives no sign that the
  // rest is missing.
  const std::size_t group_end = dump.find("),(", insert + dump.size() / 4) + 1;
  const std::size_t end_of_a = dump.find("** END a");
  const std::size_t begin_of_b = dump.find("** BEGIN b");
  const std::size_t footer = dump.find("-- Dump completed");
  ASSERT_NE(footer, std::string::npos);
  // Line numbers start at 1: the line ends before the offset are counted and one is added. The
  // result holds for the LF version too, since that keeps every LF.
  const auto line_of = [&](std::size_t offset) {
    return std::to_string(std::count(dump.begin(), dump.begin() + offset, '\n') + 1);
  };
  std::string damaged_line = dump;
  damaged_line.replace(damaged_line.find("),(", insert), 3, "),,(");
  std::string crossed_ends = dump;
  // Both markers are 8 characters long, so the text keeps its length and the offsets taken from
  // the whole dump still fit it.
  crossed_ends.replace(end_of_a, 8, "** END b");
  // What the restore changes: a marker row in b and a's rows.
  Run("INSERT INTO b VALUES (999)");
  Run("UPDATE a SET v = 'live' WHERE id = 7");
  const std::string live_a = Checksum("a");
  const std::string live_b = Checksum("b");
  struct Case {
    const char* name;
    std::string text;
    int reported;      // the error the check hears of
    std::string line;  // the line its message names ("" for a statement's own failure)
  };
  const Case cases[] = {
      {"cut in the header", dump.substr(0, 40), 9092, "2"},
      {"cut inside an INSERT line", dump.substr(0, insert + 5000), 9090,
       line_of(dump.find("** BEGIN a"))},
      {"cut after a row of an INSERT line", dump.substr(0, group_end), 9090,
       line_of(dump.find("** BEGIN a"))},
      {"cut before a section's end line", dump.substr(0, end_of_a), 9090,
       line_of(dump.find("** BEGIN a"))},
      {"cut between two sections", dump.substr(0, begin_of_b), 9093, line_of(begin_of_b)},
      {"cut before the footer", dump.substr(0, footer), 9093, line_of(footer)},
      {"cut before the footer, LF", WithLf(dump.substr(0, footer)), 9093, line_of(footer)},
      {"a section closed by another's END line", crossed_ends, 9091, line_of(end_of_a)},
  };
  for (const Case& c : cases) {
    const fs::path path = directory_ / "damaged.sql";
    WriteFile(path, c.text);
    errors_.clear();
    const long connection = testing::ConnectionId(server_->hMysql);
    const testing::StatementMark mark = testing::MarkStatements(connection);
    EXPECT_EQ(server_->Restore(path.string()), Value(false)) << c.name;
    EXPECT_TRUE(server_->lError.AsBool()) << c.name;
    ASSERT_EQ(errors_.calls().size(), 1u) << c.name << ":" << Describe(errors_.calls());
    EXPECT_EQ(errors_.calls()[0].nError.AsInt(), c.reported) << c.name;
    EXPECT_TRUE(errors_.calls()[0].lInternal.AsBool()) << c.name;
    const std::string message = Show(errors_.calls()[0].cExtra);
    EXPECT_TRUE(message.starts_with(path.string() + ", line " + c.line + ": "))
        << c.name << ": " << message;
    // Not even the statements that read and set the session may have been sent. The file is
    // therefore checked as a whole before the first statement, which is what keeps the DROP lines
    // at its start from running.
    EXPECT_EQ(testing::StatementsOf(connection, mark), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(Checksum("a"), live_a) << c.name;
    EXPECT_EQ(Checksum("b"), live_b) << c.name;
  }

  // A whole dump restores, with CR LF or with LF line ends.
  for (const std::string& text : {dump, WithLf(dump)}) {
    // Marks one row before each round, so that the check below shows that this round's restore
    // rewrote the table and did not find it already right.
    Run("UPDATE a SET v = 'live' WHERE id = 7");
    const fs::path path = directory_ / "whole-again.sql";
    WriteFile(path, text);
    errors_.clear();
    EXPECT_EQ(server_->Restore(path.string()), Value(true)) << Describe(errors_.calls());
    EXPECT_EQ(Run("SELECT v FROM a WHERE id = 7").at(0).at(0), std::string(30, 'a'));
    EXPECT_EQ(Run("SELECT COUNT(*) FROM b").at(0).at(0), "10");
  }
}

TEST_F(BackupTest, ARefusedLineFailsTheRestoreAndReleasesItsLocks) {
  Run("CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(40))");
  Run("INSERT INTO a SELECT seq, REPEAT('a', 30) FROM seq_1_to_100");
  Run("CREATE TABLE b (id INT PRIMARY KEY)");
  Run("INSERT INTO b SELECT seq FROM seq_1_to_10");
  const fs::path path = directory_ / "refused.sql";
  ASSERT_EQ(server_->Backup({"a", "b"}, path.string(), true), Value(false));
  std::string dump = ReadFile(path);
  const std::size_t insert = dump.find("INSERT INTO a");
  // The sections, markers and footer stay whole, so the check of the file's structure lets this
  // dump through and the fault is left for the server to find, with its syntax error 1064.
  dump.replace(dump.find("),(", insert), 3, "),,(");
  WriteFile(path, dump);
  EXPECT_EQ(server_->Restore(path.string()), Value(false));
  EXPECT_TRUE(server_->lError.AsBool());
  ASSERT_EQ(errors_.calls().size(), 1u) << Describe(errors_.calls());
  EXPECT_EQ(errors_.calls()[0].nError.AsInt(), 1064);
  const std::string line =
      std::to_string(std::count(dump.begin(), dump.begin() + insert, '\n') + 1);
  // Compared whole: the message for a statement the server refused ends after the line number,
  // while the messages of the structure check go on with a colon and text.
  EXPECT_EQ(Show(errors_.calls()[0].cExtra), path.string() + ", line " + line);
  // Another session can take the tables at once: the restore left no lock behind.
  const testing::Connection other(db());
  // With a lock left behind, the LOCK TABLES below fails after one second and does not hold up the
  // test.
  other.Run("SET SESSION lock_wait_timeout = 1");
  EXPECT_NO_THROW(other.Run("LOCK TABLES a WRITE"));
  other.Run("UNLOCK TABLES");
  // The refused line was one of a's; b came after it and was restored.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM b").at(0).at(0), "10");
}

// The fixture backed up with its views, triggers, routines and events, then restored over the
// live database (changed meanwhile) and over an empty server: each time every object comes back
// as it was, foreign keys in any order.
TEST_F(BackupTest, RestoresEveryObjectOfADatabaseOverItselfAndOverNothing) {
  testing::CreateDumpFixture(db());
  const std::map<std::string, std::string> state = testing::DatabaseState(db());
  // The comparison at the end covers only what the state lists. These two checks make sure that a
  // trigger and an event are part of it before it is used as the measure.
  ASSERT_EQ(state.count("TRIGGER orders_ai"), 1u);
  ASSERT_EQ(state.count("EVENT nightly"), 1u);
  server_->lBackupRoutines = true;
  server_->lBackupEvents = true;
  const fs::path path = directory_ / "fixture.sql";
  Value tables = Value::MakeArray();
  for (const std::string& name : testing::DumpFixtureTables()) tables.Append(name);
  ASSERT_EQ(server_->Backup(tables, path.string(), true), Value(false));
  ASSERT_FALSE(server_->lError.AsBool()) << Describe(errors_.calls());
  // Each object is one line.
  const std::vector<std::string> lines = Lines(ReadFile(path));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.starts_with("CREATE TRIGGER orders_ai AFTER INSERT");
                          }),
            1);

  struct Case {
    const char* name;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"over the live database, changed",
       [&] {
         Run("DELETE FROM z_parent WHERE id = 2");            // cascades to a_child
         Run("INSERT INTO orders (customer_id) VALUES (1)");  // fires the triggers
         Run("DROP TRIGGER orders_bu");
         Run("CREATE OR REPLACE VIEW v_big_orders AS SELECT 1 AS name, 2 AS total");
         Run("DROP PROCEDURE add_order");
       }},
      {"over an empty server", [&] { Run("DROP DATABASE `" + db() + "`"); }},
  };
  for (const Case& c : cases) {
    // The change is made before the object is opened again, and the object is opened without a
    // database, since the second case has dropped it. The dump has to create the database and
    // select it.
    c.before();
    server_->End();
    server_ = testing::NewServer("", errors_.Callback());
    errors_.clear();
    EXPECT_EQ(server_->Restore(path.string()), Value(true)) << c.name << Describe(errors_.calls());
    EXPECT_EQ(testing::DatabaseState(db()), state) << c.name;
  }
}

// A body's line breaks are carried in one line and come back as they were, inside literals and
// outside them; a backslash of the body stays one.
TEST_F(BackupTest, ObjectLinesCarryLineBreaksAndBackslashesExactly) {
  // The first body holds a backslash followed by the letter n and the second a real LF. The two
  // have to stay distinct on one line, so backslashes need marking as well as line breaks; a lone
  // backslash at the end is the case where a decoder could read too far.
  const std::string bodies[] = {"a\\nb", "line\none\r\ntwo", "\\\\n\\", "'x\\\ny'", "", "\\"};
  for (const std::string& body : bodies) {
    const std::string line = backup::EncodeLineBreaks(body);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << body;
    EXPECT_EQ(backup::DecodeLineBreaks(line), body) << body;
  }
}

// Every LF made CR LF, as a file edited on another system has it.
std::string WithCrLf(const std::string& text) {
  // Expects a text with LF ends only: a pair that is already CR LF would come out as CR CR LF.
  // Line breaks inside literals are converted like the others.
  std::string converted;
  for (const char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

// The entries of a database's state whose key starts with one of `kinds`.
std::map<std::string, std::string> Only(const std::map<std::string, std::string>& state,
                                        const std::vector<std::string>& kinds) {
  // A key is made of the kind, a blank and the name. Matching with the blank keeps a kind from
  // also catching a longer word that begins with it.
  std::map<std::string, std::string> kept;
  for (const auto& [key, value] : state) {
    for (const std::string& kind : kinds) {
      if (key.starts_with(kind + " ")) kept.emplace(key, value);
    }
  }
  return kept;
}

// The keys whose values differ between two states, each with both values; "" when none does.
std::string Differences(const std::map<std::string, std::string>& got,
                        const std::map<std::string, std::string>& expected) {
  // The first loop finds entries that are missing or changed, the second those that were not
  // expected. An empty result thus means that the two states are equal, and otherwise the message
  // names just the entries at fault.
  std::string text;
  for (const auto& [key, value] : expected) {
    const auto found = got.find(key);
    if (found == got.end()) {
      text += "\nmissing " + key;
    } else if (found->second != value) {
      text += "\n" + key + ":\n  got " + found->second + "\n  expected " + value;
    }
  }
  for (const auto& [key, value] : got) {
    if (!expected.contains(key)) text += "\nunexpected " + key;
  }
  return text;
}

// The portable dump loaded by the command-line client and by Restore, into other databases and
// over the live one: every object comes back as it was.
TEST_F(BackupTest, ThePortableDumpLoadsInTheClientAndInRestore) {
  testing::CreateDumpFixture(db());
  const std::map<std::string, std::string> state = testing::DatabaseState(db());
  server_->lPortableDump = true;
  server_->lBackupRoutines = true;
  server_->lBackupEvents = true;
  const fs::path path = directory_ / "portable.sql";
  Value tables = Value::MakeArray();
  for (const std::string& name : testing::DumpFixtureTables()) tables.Append(name);
  ASSERT_EQ(server_->Backup(tables, path.string(), true), Value(false));
  ASSERT_FALSE(server_->lError.AsBool()) << Describe(errors_.calls());
  const std::string text = ReadFile(path);
  // The portable form has none of the "** " section markers, which a command-line client would
  // send to the server as part of a statement.
  EXPECT_EQ(text.find("** "), std::string::npos);
  const std::size_t binaries = text.find("INSERT INTO `binaries`");
  ASSERT_NE(binaries, std::string::npos);
  EXPECT_TRUE(text.substr(binaries).starts_with(
      "INSERT INTO `binaries` (`id`,`fixed`,`v`,`b`) VALUES (1,X'00010203',"))
      << text.substr(binaries, 100);

  const testing::TestServer configured = testing::ConfiguredServer();
  const ScratchDatabase loaded;
  // The shell is there to feed the dump to the client's standard input. Host, name, password and
  // path are passed as its arguments $1 to $6, after "mariadb" as $0, so blanks or quotes in them
  // need no escaping. With exec the client takes the shell's place, and the exit status is its
  // own.
  const testing::ChildResult client = testing::RunProgram(
      {"/bin/sh", "-c",
       "exec /usr/bin/mariadb --host=\"$1\" --port=\"$2\" --user=\"$3\" --password=\"$4\" \"$5\" "
       "< \"$6\"",
       "mariadb", configured.host, std::to_string(configured.port), configured.user,
       configured.password, loaded.name(), path.string()});
  ASSERT_TRUE(client.ExitedWith(0)) << client.Describe();
  EXPECT_EQ(Differences(testing::DatabaseState(loaded.name()), state), "") << "mariadb client";

  const ScratchDatabase restored;
  // The third argument names the database to restore into, and the null pointer before it means
  // that there is no cancellation flag. The portable dump is loaded into databases with other
  // names, so its objects must not be tied to the one it was taken from.
  EXPECT_EQ(server_->Restore(path.string(), nullptr, restored.name()), Value(true))
      << Describe(errors_.calls());
  EXPECT_EQ(Differences(testing::DatabaseState(restored.name()), state), "") << "Restore";

  Run("DELETE FROM orders");
  Run("DROP TRIGGER orders_bu");
  EXPECT_EQ(server_->Restore(path.string(), nullptr, db()), Value(true))
      << Describe(errors_.calls());
  EXPECT_EQ(Differences(testing::DatabaseState(db()), state), "") << "over the live database";
}

// The server's own dump tool's files, each option with LF and with CR LF line ends, restored into
// a database of their own (or over the live one). CR LF also enters the bodies of triggers and
// routines, inside their literals: there only the tables and views are compared.
TEST_F(BackupTest, RestoresTheDumpToolsFilesOfEachOptionInLfAndCrLf) {
  testing::CreateDumpFixture(db());
  const std::map<std::string, std::string> state = testing::DatabaseState(db());
  const auto dump_tool = [&](const std::vector<std::string>& options) {
    return testing::MariadbDumpOf(db(), options);
  };
  const std::vector<std::string> all = {"CHECKSUM",  "TABLE",    "VIEW", "TRIGGER",
                                        "PROCEDURE", "FUNCTION", "EVENT"};
  const std::vector<std::string> without_routines = {"CHECKSUM", "TABLE", "VIEW", "TRIGGER"};
  // A dump made with --no-data leaves its tables empty, so their checksums cannot match and are
  // left out of the comparison.
  const std::vector<std::string> schema = {"TABLE", "VIEW", "TRIGGER"};
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> dumps;  // the options of each dump, restored in turn
    std::vector<std::string> compared;
  };
  const Case cases[] = {
      {"default", {{"--routines"}}, without_routines},
      {"--skip-extended-insert", {{"--skip-extended-insert", "--routines"}}, without_routines},
      {"--no-data, then --no-create-info",
       {{"--no-data", "--skip-triggers", "--routines"}, {"--no-create-info"}},
       without_routines},
      {"--no-data", {{"--no-data", "--routines"}}, schema},
      {"--routines --events", {{"--routines", "--events"}}, all},
      {"--compact", {{"--compact", "--routines"}}, without_routines},
  };
  for (const bool crlf : {false, true}) {
    for (const Case& c : cases) {
      const std::string label = std::string(c.name) + (crlf ? ", CR LF" : ", LF");
      const ScratchDatabase target;
      // Several dumps go into the same target one after another: the first brings the definitions,
      // the second the rows, and the state is compared once both are in.
      for (const std::vector<std::string>& options : c.dumps) {
        const std::string text = dump_tool(options);
        const fs::path path = directory_ / "tool.sql";
        WriteFile(path, crlf ? WithCrLf(text) : text);
        errors_.clear();
        EXPECT_EQ(server_->Restore(path.string(), nullptr, target.name()), Value(true))
            << label << Describe(errors_.calls());
      }
      std::vector<std::string> compared = c.compared;
      if (crlf)
        std::erase_if(compared, [](const std::string& kind) {
          return kind != "CHECKSUM" && kind != "TABLE" && kind != "VIEW";
        });
      // Both sides are cut down to the same kinds. Otherwise an object that the case does not
      // compare would be listed as missing or unexpected.
      const std::map<std::string, std::string> expected = Only(state, compared);
      EXPECT_EQ(Differences(Only(testing::DatabaseState(target.name()), compared), expected), "")
          << label;
    }
  }

  // --databases names the database: restored over the live one, changed meanwhile.
  const fs::path path = directory_ / "databases.sql";
  WriteFile(path, dump_tool({"--routines", "--events", "--databases"}));
  Run("DELETE FROM z_parent");
  Run("DROP VIEW a_top");
  server_->End();
  // Opened without a current database and restored without a target, so the database can come only
  // from the file, as the check on cDBName confirms.
  server_ = testing::NewServer("", errors_.Callback());
  EXPECT_EQ(server_->Restore(path.string()), Value(true)) << Describe(errors_.calls());
  EXPECT_EQ(server_->cDBName, Value(db()));
  EXPECT_EQ(testing::DatabaseState(db()), state);
}

// Scripts written by hand: statements over several lines, DELIMITER, comments of every kind,
// executable comments for this server and for a later one, literals and quoted names that hold
// the delimiter, quotes and line breaks; LF and CR LF. One without a delimiter at its very end
// or cut inside a literal or comment runs nothing and says where.
TEST_F(BackupTest, RestoresHandWrittenScriptsAndRefusesCutOnesWhole) {
  const std::string script =
      "-- a script; written by hand\n"
      "# another comment ;\n"
      "/* a block\n comment; */\n"
      "CREATE TABLE `semi;colon` (\n"
      "  id INT PRIMARY KEY,\n"
      "  note VARCHAR(100) -- trailing comment; here\n"
      ");\n"
      "INSERT INTO `semi;colon` VALUES (1, 'a;b'), (2, 'it''s \\'quoted\\' \"twice\"'),\n"
      "  (3, 'two\nlines');\n"
      "/*!40101 INSERT INTO `semi;colon` VALUES (4, 'for this server') */;\n"
      "/*!999999 INSERT INTO `semi;colon` VALUES (5, 'for a later server') */;\n"
      "DELIMITER //\n"
      "CREATE PROCEDURE fill()\n"
      "BEGIN\n"
      "  INSERT INTO `semi;colon` VALUES (6, 'inside; the body //');\n"
      "END//\n"
      "DELIMITER ;\n"
      "CALL fill();\n"
      "-- the end, without a line end";
  // Row 5 is missing because its comment asks for version 99.99.99 or later, while the one marked
  // 40101 is run. Row 6 comes from the procedure, whose body holds semicolons and a literal with
  // "//", neither of which may end the statement.
  const std::string rows =
      "1:a;b|2:it's 'quoted' \"twice\"|3:two\nlines|4:for this server|"
      "6:inside; the body //";
  for (const bool crlf : {false, true}) {
    Run("DROP TABLE IF EXISTS `semi;colon`");
    Run("DROP PROCEDURE IF EXISTS fill");
    const fs::path path = directory_ / "handmade.sql";
    WriteFile(path, crlf ? WithCrLf(script) : script);
    errors_.clear();
    EXPECT_EQ(server_->Restore(path.string()), Value(true)) << crlf << Describe(errors_.calls());
    std::string expected = rows;
    // Line ends between words do not reach the data, but the one inside the literal of row 3 does,
    // so in the CR LF round that single value changes.
    if (crlf) expected.replace(expected.find("two\n"), 4, "two\r\n");
    EXPECT_EQ(Run("SELECT GROUP_CONCAT(id, ':', note ORDER BY id SEPARATOR '|') FROM `semi;colon`")
                  .at(0)
                  .at(0),
              expected)
        << crlf;
  }

  struct Damaged {
    const char* name;
    std::string text;
    int reported;
    std::string line;
  };
  const Damaged damaged[] = {
      {"a statement without its delimiter", "DROP TABLE `semi;colon`;\nCREATE TABLE x (\n id INT)",
       9096, "2"},
      {"a cut literal", "DROP TABLE `semi;colon`;\nINSERT INTO t VALUES ('cut;\n", 9095, "2"},
      {"a cut quoted name", "DROP TABLE `semi;colon`;\n\nSELECT `cut", 9095, "3"},
      {"a cut comment", "DROP TABLE `semi;colon`;\n/* cut; DROP TABLE x;", 9095, "2"},
      {"a cut statement after DELIMITER", "DROP TABLE `semi;colon`;\nDELIMITER //\nSELECT 1;", 9096,
       "3"},
  };
  for (const Damaged& c : damaged) {
    const fs::path path = directory_ / "cut.sql";
    WriteFile(path, c.text);
    errors_.clear();
    const long connection = testing::ConnectionId(server_->hMysql);
    const testing::StatementMark mark = testing::MarkStatements(connection);
    EXPECT_EQ(server_->Restore(path.string()), Value(false)) << c.name;
    ASSERT_EQ(errors_.calls().size(), 1u) << c.name << Describe(errors_.calls());
    EXPECT_EQ(errors_.calls()[0].nError.AsInt(), c.reported) << c.name;
    const std::string message = Show(errors_.calls()[0].cExtra);
    EXPECT_TRUE(message.starts_with(path.string() + ", line " + c.line + ": "))
        << c.name << ": " << message;
    EXPECT_EQ(testing::StatementsOf(connection, mark), std::vector<std::string>{}) << c.name;
    // The script left rows 1, 2, 3, 4 and 6, so five rows mean that the DROP at the start of the
    // cut file did not run.
    EXPECT_EQ(Run("SELECT COUNT(*) FROM `semi;colon`").at(0).at(0), "5") << c.name;
  }
}

TEST_F(BackupTest, ADumpTakenUnderConcurrentWritesIsOnePointInTime) {
  for (const char* engine : {"InnoDB", "MyISAM"}) {
    Run("DROP TABLE IF EXISTS moving, original");
    Run(std::string("CREATE TABLE moving (id INT PRIMARY KEY, v INT) ENGINE = ") + engine);
    // More rows than one SELECT reads, so that later SELECTs see what changed meanwhile.
    Run("INSERT INTO moving SELECT seq, seq FROM seq_1_to_120000");
    Run("CREATE TABLE original AS SELECT * FROM moving");
    const std::string checksum = Checksum("original");
    // After the first batch another session moves rows already read to the end of the key and
    // changes rows not read yet. A table that is not transactional is read under a lock, so the
    // update then waits: it runs in a child process, waited for after the backup.
    pid_t writer = 0;
    server_->bOnBackUp = Value::Callback([&](const std::vector<Value>& args) {
      // Progress comes every 500 rows by default, so a count of 500 is the first batch, and the
      // writer is started once. The first SELECT is then still being read and later pages have not
      // been asked for.
      if (args[0].AsInt() != 4 || args[2].AsInt() != 500) return Value{};
      // Rows 1 to 1000 have keys beyond the end after this, so a dump that saw the change would
      // hold them twice, once from the first page and once from the last. The rows above 119,000
      // lie on the last page and would come out negated.
      const std::string update =
          "UPDATE moving SET id = id + 1000000, v = -v WHERE id <= 1000 OR id > 119000";
      writer = ::fork();
      // The child opens a connection of its own, because the one it inherited is shared with the
      // parent, which is in the middle of a backup. It leaves through _exit, so that it runs none
      // of the parent's test code, destructors or exit handlers.
      if (writer == 0) {
        try {
          // Bounded, so that the child and the wait for it end however the backup went.
          testing::TestServer where = testing::ConfiguredServer();
          where.timeouts = {5, 60, 60};
          const testing::Connection connection(where, db());
          connection.Run("SET SESSION lock_wait_timeout = 30");
          connection.Run(update);
        } catch (...) {
          ::_exit(1);
        }
        ::_exit(0);
      }
      // Until the update either ran or waits for the backup's lock.
      for (int tries = 0; tries < 250; ++tries) {
        int status = 0;
        // Once the child has been collected here, writer goes back to 0, so the wait after the
        // backup does not look for a process that no longer exists.
        if (::waitpid(writer, &status, WNOHANG) == writer) {
          writer = 0;
          break;
        }
        // The query's own text begins with SELECT, so it does not find itself in the process list.
        // A hit means that the update is waiting for the backup's lock, and the backup has to go
        // on to release it. The loop sleeps for at most 250 * 20 ms, or 5 seconds in all.
        if (RunAdmin("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                     "'UPDATE moving%' AND STATE LIKE 'Waiting%'")
                .at(0)
                .at(0) != "0") {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return Value{};
    });
    const fs::path path = directory_ / (std::string(engine) + ".sql");
    EXPECT_EQ(server_->Backup({"moving"}, path.string(), true), Value(false)) << engine;
    // Reached with a child still running when the update was held up until the backup finished.
    // Its exit status shows whether the update then went through.
    if (writer > 0) {
      int status = 0;
      ::waitpid(writer, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << engine;
    }
    server_->bOnBackUp = Value{};
    // If the update had not changed the table, the comparison after the restore would hold without
    // proving anything.
    EXPECT_NE(Checksum("moving"), checksum) << engine << ": the update did not run";
    ASSERT_EQ(server_->Restore(path.string()), Value(true)) << engine;
    EXPECT_EQ(Checksum("moving"), checksum) << engine;
    EXPECT_EQ(Run("SELECT COUNT(*) FROM moving").at(0).at(0), "120000") << engine;
  }
  ExpectNoErrors();
}

TEST_F(BackupTest, ALostConnectionFailsTheBackupAndLeavesTheOldDump) {
  Run("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))");
  Run("INSERT INTO t SELECT seq, 'row' FROM seq_1_to_30000");
  for (const bool reconnect : {true, false}) {
    const std::string name = reconnect ? "reconnected" : "not reconnected";
    const fs::path path = directory_ / "old.sql";
    WriteFile(path, "the old dump");
    errors_.clear();
    server_->lReConnect = reconnect;
    const long connection = testing::ConnectionId(server_->hMysql);
    server_->bOnBackUp = Value::Callback([&](const std::vector<Value>& args) {
      // The connection is lost after the first 500 of 30,000 rows. Even with reconnecting allowed
      // the backup has to fail, because a new session has neither the rest of the result nor the
      // earlier one's view of the data or its locks.
      if (args[0].AsInt() == 4 && args[2].AsInt() == 500) {
        EXPECT_TRUE(testing::KillConnection(connection));
      }
      return Value{};
    });
    EXPECT_EQ(server_->Backup({"t"}, path.string(), false, true), Value(false)) << name;
    EXPECT_TRUE(server_->lError.AsBool()) << name;
    EXPECT_FALSE(errors_.calls().empty()) << name;
    EXPECT_EQ(ReadFile(path), "the old dump") << name;
    EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"old.sql"}) << name;
    server_->bOnBackUp = Value{};
    server_->End();
    server_ = testing::NewServer(db(), errors_.Callback());
  }
  // After a failure the next backup is whole again.
  errors_.clear();
  const fs::path path = directory_ / "old.sql";
  EXPECT_EQ(server_->Backup({"t"}, path.string(), false, true), Value(false));
  EXPECT_FALSE(server_->lError.AsBool());
  ExpectNoErrors();
  // The row with the last key is in the file, so the dump was written to its end and not just as
  // far as the failures above had come.
  EXPECT_NE(ReadFile(path).find("(30000,'row')"), std::string::npos);
}

TEST_F(BackupTest, RemovesTheTemporaryFileOfAKilledBackup) {
  Run("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))");
  Run("INSERT INTO t SELECT seq, 'row' FROM seq_1_to_30000");
  const fs::path path = directory_ / "dump.sql";
  const std::string database = db();
  // A backup killed in the middle of its table leaves its temporary file.
  const testing::ChildResult killed = testing::RunInChild([&] {
    const auto server = testing::NewServer(database);
    server->bOnBackUp = Value::Callback([](const std::vector<Value>& args) {
      // SIGKILL cannot be caught, so neither destructors nor handlers run in the child and its
      // temporary file stays behind, as after a crash.
      if (args[0].AsInt() == 4) ::raise(SIGKILL);
      return Value{};
    });
    server->Backup({"t"}, path.string());
    return 0;
  });
  ASSERT_EQ(killed.signal, SIGKILL) << killed.Describe();
  const std::vector<std::string> left = FilesInDirectory();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("dump.sql.tmp-")) << left[0];
  // A temporary file of a live process, and one of another target, stay.
  const std::string live = "dump.sql.tmp-" + std::to_string(::getppid()) + "-1";
  WriteFile(directory_ / live, "in the making");
  // "dump.sql.tmp-" has 13 characters, so substr(13) is the dead process's number and what follows
  // it. Only the target's name differs from the file that is to go, which shows that the clean-up
  // looks at both parts.
  WriteFile(directory_ / ("other.sql.tmp-" + left[0].substr(13)), "another target's");

  ASSERT_EQ(server_->Backup({"t"}, path.string()), Value(false));
  ExpectNoErrors();
  std::vector<std::string> files = FilesInDirectory();
  // The order in which a directory lists its entries is not specified, so the names are sorted
  // before they are compared with a list in alphabetical order.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"dump.sql", live, "other.sql.tmp-" + left[0].substr(13)}));
}

TEST_F(BackupTest, ACancelFromAnotherThreadStopsAtTheNextRow) {
  Run("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))");
  Run("INSERT INTO t SELECT seq, 'row' FROM seq_1_to_120000");
  const fs::path path = directory_ / "cancelled.sql";
  WriteFile(path, "the old dump");
  std::atomic<bool> cancel = false;
  std::atomic<bool> first_batch = false;
  std::atomic<bool> backup_returned = false;  // ends the wait of a backup that never got there
  // Only the flags cross threads; the other thread never touches the library.
  std::thread canceller([&] {
    while (!first_batch.load() && !backup_returned.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancel.store(true);
  });
  const ProgressCalls progress;
  const Value record = progress.Callback();
  server_->bOnBackUp = Value::Callback([&](const std::vector<Value>& args) {
    record.Call(args);
    if (args[0].AsInt() == 4) {
      first_batch.store(true);
      // Holds the backup inside its first batch call until the other thread has set the flag, for
      // at least 5 seconds if it does not. The flag is thus set before the next row is looked at,
      // and the report of 100 rows stays the only one.
      for (int tries = 0; tries < 5000 && !cancel.load(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return Value{};
  });
  const long connection = testing::ConnectionId(server_->hMysql);
  const testing::StatementMark mark = testing::MarkStatements(connection);
  const Value result = server_->Backup({"t"}, path.string(), false, true, 100, {}, {}, &cancel);
  // Has to come before join: if the backup ended without a batch call, the other thread would
  // otherwise wait for first_batch without end, and join with it.
  backup_returned.store(true);
  canceller.join();
  EXPECT_EQ(result, Value(true));
  EXPECT_EQ(progress.BatchRows(), std::vector<std::string>{"100"});
  EXPECT_EQ(progress.calls().back(), std::vector<std::string>{"0"});
  EXPECT_EQ(ReadFile(path), "the old dump");
  EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"cancelled.sql"});
  std::size_t selects = 0;
  for (const std::string& statement : testing::StatementsOf(connection, mark)) {
    if (statement.starts_with("SELECT * FROM t ") && statement != "SELECT * FROM t LIMIT 1") {
      ++selects;
    }
  }
  // All 100 rows reported lie within the first 50,000, so a second SELECT would mean that the flag
  // was looked at only between pages or later.
  EXPECT_EQ(selects, 1u);
  ExpectNoErrors();
}

// A row condition holds across every SELECT of a table: those paged by key after the first
// 50,000 rows, where it stands beside the key's range, and those paged by offset.
TEST_F(BackupTest, RowConditionHoldsOnEveryPageAndLeavingRowsOutKeepsTheTables) {
  Run("CREATE TABLE keyed (id INT PRIMARY KEY, v INT)");
  Run("INSERT INTO keyed SELECT seq, seq FROM seq_1_to_120000");
  Run("CREATE TABLE heap (v INT)");
  Run("INSERT INTO heap SELECT seq FROM seq_1_to_120000");
  const fs::path path = directory_ / "where.sql";
  // The condition has an OR at its top level. AND binds more tightly, so if it were set beside the
  // key's range without parentheses, part of it would escape the range and rows would be repeated
  // or lost on later pages.
  server_->cBackupWhere = "v % 3 <> 0 OR v = 3";
  ASSERT_EQ(server_->Backup({"keyed", "heap"}, path.string(), true), Value(false));
  ExpectNoErrors();
  Run("DROP TABLE keyed");
  Run("DROP TABLE heap");
  ASSERT_EQ(server_->Restore(path.string()), Value(true));
  ExpectNoErrors();
  for (const char* table : {"keyed", "heap"}) {
    // Of 120,000 rows 40,000 are divisible by 3, which leaves 80,000, and v = 3 brings one back:
    // 80,001 rows with a single multiple of 3. The largest value is 119,999, since 120,000 is
    // itself divisible by 3.
    EXPECT_EQ(Run(std::string("SELECT COUNT(*), SUM(v % 3 = 0), MAX(v) FROM ") + table),
              (testing::Rows{{"80001", "1", "119999"}}))
        << table;
  }

  server_->cBackupWhere = Value{};
  // The table still holds the 80,001 rows of the restore above. Dropping and creating it from a
  // dump without INSERT lines has to leave it in place and empty.
  server_->lBackupNoRows = true;
  ASSERT_EQ(server_->Backup({"keyed"}, path.string(), true, true), Value(false));
  ExpectNoErrors();
  EXPECT_EQ(ReadFile(path).find("INSERT"), std::string::npos);
  ASSERT_EQ(server_->Restore(path.string()), Value(true));
  EXPECT_EQ(Run("SELECT COUNT(*) FROM keyed"), (testing::Rows{{"0"}}));
}

TEST(BackupRowCondition, IsOneConditionOnlyWhenItStaysInsideItsParentheses) {
  struct Case {
    const char* condition;
    bool one;
  };
  // Parentheses, semicolons and quotes inside literals or quoted names do not count, as the first
  // accepted cases show. "1) OR (1" has as many opening as closing parentheses but closes one that
  // it did not open, so comparing totals would not be enough. Comments are refused even when they
  // are closed, as are blank conditions and quotes left open.
  const Case cases[] = {
      {"v > 1", true},
      {"(a = 1 OR b = 2) AND c IN (SELECT x FROM y WHERE z = ')')", true},
      {"name = ';' OR name = \"(\" OR `odd)name` = 1", true},
      {"name LIKE 'it\\'s%'", true},
      {"", false},
      {"   ", false},
      {"1; DROP TABLE t", false},
      {"1) UNION SELECT * FROM other WHERE (1", false},
      {"1) OR (1", false},
      {"(1", false},
      {"1 -- the rest", false},
      {"1 # the rest", false},
      {"1 /* note */", false},
      {"1 /*!50000 OR 1 */", false},
      {"name = 'open", false},
      {"`open = 1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(backup::IsOneCondition(c.condition), c.one) << c.condition;
}

}  // namespace
}  // namespace kestrin
