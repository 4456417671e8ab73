#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/native.hpp"
#include "kestrin/server.hpp"
#include "server/backup_rows.hpp"
#include "server/backup_seams.hpp"
#include "tests/support/server_support.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using testing::ErrorCalls;
using testing::RunAdmin;
using testing::ScratchDatabase;

constexpr std::string_view kCrLf = "\r\n";

// The footer's clock stands at 23 September 2008, 14:05:09 while this lives.
class FixedClock {
 public:
  FixedClock()
      : previous_(backup::ReplaceLocalTimeSource([] {
          std::tm time{};
          time.tm_year = 2008 - 1900;
          time.tm_mon = 8;
          time.tm_mday = 23;
          time.tm_hour = 14;
          time.tm_min = 5;
          time.tm_sec = 9;
          return time;
        })) {}
  ~FixedClock() { backup::ReplaceLocalTimeSource(std::move(previous_)); }

 private:
  backup::LocalTimeSource previous_;
};

// Every write of a dump file goes through `call` while this lives.
class WriteCallGuard {
 public:
  explicit WriteCallGuard(backup::WriteCall call)
      : previous_(backup::ReplaceWriteCall(std::move(call))) {}
  ~WriteCallGuard() { backup::ReplaceWriteCall(std::move(previous_)); }

 private:
  backup::WriteCall previous_;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The file's lines, split at every CR LF (the piece after the last one included).
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t end; (end = text.find(kCrLf)) != std::string_view::npos;) {
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + kCrLf.size());
  }
  lines.emplace_back(text);
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + std::string(kCrLf);
  return text;
}

// A callback argument as text: numbers in digits, texts as they are.
std::string Show(const Value& value) {
  if (value.IsNumber()) return value.Num().Digits();
  if (value.IsText()) return value.Text();
  return std::string("<") + value.Type() + ">";
}

// A progress callback that records each call as its arguments shown as texts, and can set a
// cancellation flag on the call whose arguments match `cancel_on`.
class ProgressCalls {
 public:
  Value Callback(bool* flag = nullptr, std::vector<std::string> cancel_on = {}) const {
    return Value::Callback([calls = calls_, flag, cancel_on](const std::vector<Value>& args) {
      std::vector<std::string>& call = calls->emplace_back();
      for (const Value& arg : args) call.push_back(Show(arg));
      if (flag != nullptr && call == cancel_on) *flag = true;
      return Value{};
    });
  }
  const std::vector<std::vector<std::string>>& calls() const { return *calls_; }

 private:
  std::shared_ptr<std::vector<std::vector<std::string>>> calls_ =
      std::make_shared<std::vector<std::vector<std::string>>>();
};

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
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    database_ = std::make_unique<ScratchDatabase>();
    static int directories = 0;
    directory_ = fs::temp_directory_path() / ("kestrin-backup-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(++directories));
    fs::create_directories(directory_);
    server_ = testing::NewServer(db(), errors_.Callback());
    ASSERT_FALSE(server_->lError.AsBool()) << Describe(errors_.calls());
  }

  void TearDown() override {
    if (server_) server_->End();
    std::error_code ignored;
    if (!directory_.empty()) fs::remove_all(directory_, ignored);
  }

  const std::string& db() const { return database_->name(); }
  testing::Rows Run(std::string_view sql) const { return RunAdmin(sql, db()); }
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
  void ExpectNoErrors() const {
    EXPECT_TRUE(errors_.calls().empty()) << "errors reported:" << Describe(errors_.calls());
  }

  std::unique_ptr<ScratchDatabase> database_;
  fs::path directory_;
  ErrorCalls errors_;
  std::shared_ptr<TKestrinSrv> server_;
};

TEST_F(BackupTest, WritesTheDumpTextExactlyWithDefaultsAndWithDrop) {
  Run("CREATE TABLE grade (event_id INT PRIMARY KEY, category CHAR(1))");
  Run("INSERT INTO grade VALUES (2, 'Q'), (1, 'T')");
  Run("CREATE TABLE spare (id INT)");
  const FixedClock clock;
  const std::vector<std::string> header = {"-- CLASS TKestrin, MariaDB backup",
                                           "---------------------------------",
                                           "",
                                           "** Table: Grade",
                                           "** Table: Spare",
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
  const std::vector<std::string> spare_end = {"", "UNLOCK TABLES", "", "** END spare", "", ""};
  const std::string footer = "-- Dump completed on 09/23/08 14:05:09\r\n";

  std::vector<std::string> plain = header;
  plain.push_back("** BEGIN grade");
  plain.insert(plain.end(), grade_rows.begin(), grade_rows.end());
  plain.insert(plain.end(), grade_end.begin(), grade_end.end());
  plain.push_back("** BEGIN spare");
  plain.insert(plain.end(), spare_end.begin(), spare_end.end());

  std::vector<std::string> with_drop = header;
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
    const Value tables = {"Grade", "Spare"};
    EXPECT_EQ(server_->Backup(tables, path.string(), c.drop), Value(false)) << c.name;
    EXPECT_EQ(ReadFile(path), c.expected) << c.name;
    // The caller's list now holds the folded names.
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
  std::string every_byte = "0x";
  for (int byte = 0; byte < 256; ++byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    every_byte += kHex[byte >> 4];
    every_byte += kHex[byte & 15];
  }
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
    const testing::Rows differing =
        Run("SELECT k.id FROM kinds k JOIN original o USING (id) WHERE NOT (CAST(k." + c +
            " AS BINARY) <=> CAST(o." + c + " AS BINARY))");
    EXPECT_TRUE(differing.empty()) << "column " << c << " differs in row " << differing.at(0).at(0);
  }
}

TEST_F(BackupTest, EscapedLiteralCarriesEveryByteIntoABlob) {
  Run("CREATE TABLE bytes (b BLOB)");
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
  EXPECT_EQ(Run("SELECT HEX(b) FROM bytes").at(0).at(0), hex);
}

TEST_F(BackupTest, ReadsBatchesByKeyOrByOffset) {
  Run("CREATE TABLE keyed (id INT PRIMARY KEY, v INT)");
  Run("INSERT INTO keyed SELECT seq, seq FROM seq_1_to_1200");
  Run("CREATE TABLE pair (a INT, b INT, v INT, PRIMARY KEY (a, b))");
  Run("INSERT INTO pair SELECT seq DIV 100, seq MOD 100, seq FROM seq_1_to_1200");
  Run("CREATE TABLE heap (v INT)");
  Run("INSERT INTO heap SELECT seq FROM seq_1_to_1200");
  Run("CREATE TABLE thousand (v INT)");
  Run("INSERT INTO thousand SELECT seq FROM seq_1_to_1000");
  struct Case {
    const char* table;
    Value step;
    std::size_t rows;
    std::vector<std::string> selects;
  };
  const std::vector<std::string> by_key = {
      "SELECT * FROM keyed ORDER BY id LIMIT 500",
      "SELECT * FROM keyed WHERE id > 500 ORDER BY id LIMIT 500",
      "SELECT * FROM keyed WHERE id > 1000 ORDER BY id LIMIT 500"};
  const Case cases[] = {
      {.table = "keyed", .step = 500, .rows = 1200, .selects = by_key},
      {.table = "keyed", .step = 0, .rows = 1200, .selects = by_key},
      {.table = "keyed", .step = -3, .rows = 1200, .selects = by_key},
      {.table = "keyed", .step = Value{}, .rows = 1200, .selects = by_key},
      {.table = "pair",
       .step = 500,
       .rows = 1200,
       .selects =
           {"SELECT * FROM pair ORDER BY a, b LIMIT 500",
            "SELECT * FROM pair WHERE a > 5 OR (a = 5 AND b > 0) ORDER BY a, b LIMIT 500",
            "SELECT * FROM pair WHERE a > 10 OR (a = 10 AND b > 0) ORDER BY a, b LIMIT 500"}},
      {.table = "heap",
       .step = 500,
       .rows = 1200,
       .selects = {"SELECT * FROM heap LIMIT 0, 500", "SELECT * FROM heap LIMIT 500, 500",
                   "SELECT * FROM heap LIMIT 1000, 500"}},
      {.table = "thousand",
       .step = 500,
       .rows = 1000,
       .selects = {"SELECT * FROM thousand LIMIT 0, 500", "SELECT * FROM thousand LIMIT 500, 500",
                   "SELECT * FROM thousand LIMIT 1000, 500"}},
  };
  const long connection = testing::ConnectionId(server_->hMysql);
  int run = 0;
  for (const Case& c : cases) {
    const std::string name = std::string(c.table) + " step " + Show(c.step);
    const fs::path path = directory_ / ("batches" + std::to_string(++run) + ".sql");
    const testing::StatementMark mark = testing::MarkStatements(connection);
    ASSERT_EQ(server_->Backup({c.table}, path.string(), false, false, c.step), Value(false))
        << name;
    std::vector<std::string> selects;
    for (const std::string& statement : testing::StatementsOf(connection, mark)) {
      const std::string prefix = "SELECT * FROM " + std::string(c.table) + " ";
      if (statement.starts_with(prefix) && statement != prefix + "LIMIT 1") {
        selects.push_back(statement);
      }
    }
    EXPECT_EQ(selects, c.selects) << name;

    std::vector<std::string> inserts;
    for (const std::string& line : Lines(ReadFile(path))) {
      if (line.starts_with("INSERT INTO")) inserts.push_back(line);
    }
    ASSERT_EQ(inserts.size(), 1u) << name;
    std::size_t groups = 1;
    for (std::size_t at = inserts[0].find("),("); at != std::string::npos;
         at = inserts[0].find("),(", at + 1)) {
      ++groups;
    }
    EXPECT_EQ(groups, c.rows) << name;
  }
  ExpectNoErrors();
}

TEST_F(BackupTest, SplitsALargeTableIntoInsertLinesThatRestoreUnderThePacketLimit) {
  constexpr std::size_t kPacketLimitDefault = 16u << 20;
  ASSERT_LE(std::stoul(Run("SELECT @@max_allowed_packet").at(0).at(0)), kPacketLimitDefault);
  // 40 MiB of rows of 10 KiB, and one row longer than a line may be.
  Run("CREATE TABLE big (id INT PRIMARY KEY, payload MEDIUMTEXT)");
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
    const bool one_row = line.find("),(") == std::string::npos;
    EXPECT_TRUE(line.size() + kCrLf.size() <= backup::kMaxInsertLine || one_row)
        << "INSERT line " << inserts << " has " << line.size() << " bytes";
  }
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
    bool cancel = false;
    const ProgressCalls progress;
    server_->bOnBackUp = progress.Callback(&cancel, {"2", "b", "2", "2"});
    EXPECT_EQ(server_->Backup({"A", "B"}, path.string(), false, true, {}, {}, {}, &cancel),
              Value(true))
        << c.name;
    const std::vector<std::vector<std::string>> expected = {
        {"1"}, {"2", "a", "2", "1"}, {"2", "b", "2", "2"}, {"0"}};
    EXPECT_EQ(progress.calls(), expected) << c.name;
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
  const auto every_write_fails = [](int, const void*, std::size_t) -> long {
    errno = ENOSPC;
    return -1;
  };
  struct Case {
    const char* name;
    std::function<Value(TKestrinSrv&)> call;
    int code;
    bool fails_writing;
  };
  const Case cases[] = {
      {"backup without a current database",
       [&](TKestrinSrv&) {
         const auto no_database = testing::NewServer({}, errors_.Callback());
         no_database->bOnBackUp = server_->bOnBackUp;
         const Value result = no_database->Backup({"t"}, fresh.string());
         no_database->End();
         return result;
       },
       9018, false},
      {"backup over an existing file",
       [&](TKestrinSrv& s) { return s.Backup({"t"}, existing.string()); }, 9020, false},
      {"restore of a missing file", [&](TKestrinSrv& s) { return s.Restore(fresh.string()); }, 9020,
       false},
      {"backup of no tables",
       [&](TKestrinSrv& s) { return s.Backup(Value::MakeArray(), fresh.string()); }, 9021, false},
      {"backup of an omitted list", [&](TKestrinSrv& s) { return s.Backup({}, fresh.string()); },
       9021, false},
      {"backup into a missing directory",
       [&](TKestrinSrv& s) { return s.Backup({"t"}, missing_directory); }, 9026, false},
      {"backup whose writes fail", [&](TKestrinSrv& s) { return s.Backup({"t"}, fresh.string()); },
       9026, true},
      {"backup over an existing file whose writes fail",
       [&](TKestrinSrv& s) { return s.Backup({"t"}, existing.string(), false, true); }, 9026, true},
  };
  for (const Case& c : cases) {
    WriteFile(existing, "the old dump");
    errors_.clear();
    const ProgressCalls progress;
    server_->bOnBackUp = progress.Callback();
    server_->bOnRestore = progress.Callback();
    Value result;
    {
      const WriteCallGuard writes(c.fails_writing ? backup::WriteCall(every_write_fails)
                                                  : backup::WriteCall());
      result = c.call(*server_);
    }
    EXPECT_EQ(result, Value(false)) << c.name;
    ASSERT_EQ(errors_.calls().size(), 1u) << c.name << ":" << Describe(errors_.calls());
    EXPECT_EQ(errors_.calls()[0].nError.AsInt(), c.code) << c.name;
    EXPECT_EQ(errors_.calls()[0].lInternal, Value(true)) << c.name;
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
      server_->bOnBackUp = Value{};
    } else {
      server_->bOnBackUp = thrower;
    }
    EXPECT_THROW(server_->Backup({"t", "missing"}, path.string()), std::runtime_error) << c.name;
    EXPECT_TRUE(FilesInDirectory().empty()) << c.name;
    EXPECT_EQ(server_->aQueries.Len(), 0u) << c.name;
  }
}

TEST_F(BackupTest, WritesTheSameFileWhenTheSystemWritesLittleAtATime) {
  Run("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))");
  Run("INSERT INTO t SELECT seq, CONCAT('row ', seq) FROM seq_1_to_300");
  const FixedClock clock;
  const fs::path whole = directory_ / "whole.sql";
  ASSERT_EQ(server_->Backup({"t"}, whole.string()), Value(false));
  const fs::path pieces = directory_ / "pieces.sql";
  {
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
  EXPECT_TRUE(ReadFile(after) == ReadFile(before)) << "the backup after the failure differs";
  ExpectNoErrors();
}

TEST_F(BackupTest, RestoreRunsOnlyLinesThatStartWithAStatementKeyword) {
  const fs::path path = directory_ / "handmade.sql";
  WriteFile(path, Join({"-- a dump written by hand", "** BEGIN student",
                        "  CREATE TABLE student (id INT, note VARCHAR(100));",
                        "INSERT INTO student (id,note) VALUES (1,'DROP TABLE student')",
                        "-- DROP TABLE student", "x INSERT INTO student VALUES (2,'x')",
                        "LOCK TABLES student WRITE;", "UNLOCK TABLES", "** END student"}));
  const ProgressCalls progress;
  server_->bOnRestore = progress.Callback();
  const long connection = testing::ConnectionId(server_->hMysql);
  const testing::StatementMark mark = testing::MarkStatements(connection);
  EXPECT_EQ(server_->Restore(path.string()), Value(true));

  // The server's log drops the blanks in front of a statement.
  const std::vector<std::string> expected_statements = {
      "CREATE TABLE student (id INT, note VARCHAR(100))",
      "INSERT INTO student (id,note) VALUES (1,'DROP TABLE student')", "LOCK TABLES student WRITE",
      "UNLOCK TABLES"};
  EXPECT_EQ(testing::StatementsOf(connection, mark), expected_statements);
  std::vector<std::vector<std::string>> expected_calls = {
      {"1"}, {"3", "", "10", "1"}, {"3", "", "10", "2"}};
  for (int line = 3; line <= 10; ++line) {
    expected_calls.push_back({"3", "student", "10", std::to_string(line)});
  }
  expected_calls.push_back({"4"});
  EXPECT_EQ(progress.calls(), expected_calls);
  EXPECT_EQ(Run("SELECT id, note FROM student"), (testing::Rows{{"1", "DROP TABLE student"}}));
  ExpectNoErrors();
}

// Dumps written before the header changed carry the older first line; it is a comment like the
// current one, so they restore the same way.
TEST_F(BackupTest, RestoresADumpWithTheOlderHeader) {
  const fs::path path = directory_ / "older.sql";
  WriteFile(path, Join({"-- CLASS TKestrin, for [x]Harbour", "---------------------------------",
                        "", "** Table: old", "", "", "** BEGIN old", "CREATE TABLE old (id INT)",
                        "LOCK TABLES old WRITE;", "INSERT INTO old (id) VALUES (1),(2)", "",
                        "UNLOCK TABLES", "", "** END old"}));
  EXPECT_EQ(server_->Restore(path.string()), Value(true));
  EXPECT_EQ(Run("SELECT id FROM old ORDER BY id"), (testing::Rows{{"1"}, {"2"}}));
  ExpectNoErrors();
}

TEST_F(BackupTest, RestoreWithTheFlagAlreadySetRunsNothing) {
  const fs::path path = directory_ / "never.sql";
  WriteFile(path, Join({"CREATE TABLE never (id INT)"}));
  const ProgressCalls progress;
  server_->bOnRestore = progress.Callback();
  bool cancel = true;
  EXPECT_EQ(server_->Restore(path.string(), &cancel), Value(false));
  EXPECT_EQ(progress.calls(), (std::vector<std::vector<std::string>>{{"1"}, {"0"}}));
  EXPECT_TRUE(Run("SHOW TABLES LIKE 'never'").empty());
  ExpectNoErrors();
}

}  // namespace
}  // namespace kestrin
