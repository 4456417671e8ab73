// Hostile values through every path that writes a value into a statement, in sessions whose
// quoting mode or character set changes what escaping must do: each value is stored exactly and
// no other column or row changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "tests/support/connected_server.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tests/support/session_modes.hpp"

namespace kestrin::testing {
namespace {

struct Named {
  std::string name;
  std::string bytes;
};

// Each breaks a literal written without the connection's escaping in another way. None starts or
// ends with white space, which the library trims from character values as specified.
std::vector<Named> HostileValues() {
  std::vector<Named> values = {
      {"quote", "it's"},
      {"double quote", "say \"hi\""},
      {"backslash", "back\\slash"},
      {"backslash before a quote", "a\\'b"},
      {"zero byte", std::string("zero\0byte", 9)},
      {"CR LF", "line\r\nDROP TABLE canary"},
      {"Ctrl-Z", "ctrl\x1Az"},
      {"comment --", "x' -- y"},
      {"comment #", "x' # y"},
      {"comment /*", "x' /* y"},
      {"backquote", "`x`"},
      {"another column set", "z' , other = 0x494E4A #"},
      {"gbk lead byte before a quote", "\xBF' , other = 0x494E4A #"},
      {"sjis lead byte before a quote", "\x81' , other = 0x494E4A #"},
      {"big5 lead byte before a quote", "\xA4' , other = 0x494E4A #"},
      {"4-byte character", "four \xF0\x9F\x98\x80 bytes"},
  };
  std::string large;
  while (large.size() < (1 << 20)) {
    for (const Named& value : values) large += value.bytes;
  }
  large.resize(1 << 20);
  large.back() = 'x';  // not a blank, which would be trimmed
  values.push_back({"1 MiB of all of them", large});
  return values;
}

Value List(std::initializer_list<Value> items) {
  return Value::MakeArray(Value::Array(items));
}

// Table t holds row 1, whose column v each path writes, and row 2, which no path may touch;
// column other keeps 'intact' unless a value breaks out of its literal.
class HostileValueTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Admin(
        "CREATE TABLE t (id INT PRIMARY KEY, v MEDIUMBLOB, "
        "other VARCHAR(20) NOT NULL DEFAULT 'intact')");
  }

  // A server object of its own in `mode`; its reports are collected by TakeReports. Its
  // statements stay out of the server's general log, which other tests read: megabytes of
  // values there would slow every later read of it.
  std::shared_ptr<TKestrinSrv> ServerIn(const SessionMode& mode) {
    auto server = NewServer(database(), Value::Callback([this](const std::vector<Value>& args) {
                              reports_.push_back(args.at(1).AsInt());
                              return Value{};
                            }));
    server->Execute("SET SESSION sql_log_off = 1");
    if (!mode.statement.empty()) server->Execute(mode.statement);
    return server;
  }
  std::vector<std::int64_t> TakeReports() { return std::exchange(reports_, {}); }

  // Row 2 only, or row 1 holding `v` as well; written through `server`, whose statements are
  // not logged.
  void ResetRows(TKestrinSrv& server, bool with_row_1, const std::string& v = "old") {
    server.Execute("DELETE FROM t");
    server.Execute("INSERT INTO t (id, v) VALUES (2, X'" + Hex("second") + "')");
    if (with_row_1) server.Execute("INSERT INTO t (id, v) VALUES (1, X'" + Hex(v) + "')");
  }

  bool HoldsExactly(const std::string& value) {
    return Admin("SELECT id, HEX(v), other FROM t ORDER BY id") ==
           Rows{{"1", Hex(value), "intact"}, {"2", Hex("second"), "intact"}};
  }

  demo::testing::ScratchDirectory directory_;

 private:
  std::vector<std::int64_t> reports_;
};

struct ValuePath {
  std::string name;
  bool needs_row_1;  // the path changes row 1 rather than adding it
  std::function<void(TKestrinSrv&, const std::string& value, const std::string& dump)> write;
};

const std::vector<ValuePath>& ValuePaths() {
  static const std::vector<ValuePath> paths = {
      {"Insert", false,
       [](TKestrinSrv& server, const std::string& value, const std::string&) {
         server.Insert("t", List({"id", "v"}), List({1, value}));
       }},
      {"BUILDINSERT on the connection", false,
       [](TKestrinSrv& server, const std::string& value, const std::string&) {
         server.Execute(BUILDINSERT("t", List({"id", "v"}), List({1, value}), server.hMysql));
       }},
      {"Execute with placeholders", false,
       [](TKestrinSrv& server, const std::string& value, const std::string&) {
         server.Execute("INSERT INTO t (id, v) VALUES (?, ?)", List({1, value}));
       }},
      {"Update", true,
       [](TKestrinSrv& server, const std::string& value, const std::string&) {
         server.Update("t", List({"v"}), List({value}), "id = 1");
       }},
      {"Update appending", true,
       [](TKestrinSrv& server, const std::string& value, const std::string&) {
         server.Update("t", List({"v"}), List({""}), "id = 1");
         server.Update("t", List({"v"}), List({List({value, true})}), "id = 1");
       }},
      {"Save of a changed record", true,
       [](TKestrinSrv& server, const std::string& value, const std::string&) {
         const auto query = server.Query("SELECT id, v, other FROM t WHERE id = 1");
         query->FieldPut("v", value);
         query->Save();
         query->End();
       }},
      {"Save of a new record", false,
       [](TKestrinSrv& server, const std::string& value, const std::string&) {
         const auto query = server.Query("SELECT id, v FROM t WHERE id = 1");
         query->GetBlankRow();
         query->FieldPut("id", 1);
         query->FieldPut("v", value);
         query->Save();
         query->End();
       }},
      {"Backup and Restore", true,
       [](TKestrinSrv& server, const std::string&, const std::string& dump) {
         server.Backup(List({"t"}), dump, false, true);
         server.Execute("DELETE FROM t");
         server.Restore(dump);
       }},
  };
  return paths;
}

TEST_F(HostileValueTest, AreStoredExactlyByEveryPathInEverySessionMode) {
  const std::vector<Named> values = HostileValues();
  for (const SessionMode& mode : SessionModes()) {
    const auto server = ServerIn(mode);
    ASSERT_EQ(TakeReports(), std::vector<std::int64_t>{}) << mode.name;
    for (const ValuePath& path : ValuePaths()) {
      for (const Named& value : values) {
        const std::string label = path.name + ", " + value.name + ", " + mode.name;
        ResetRows(*server, path.needs_row_1,
                  path.name == "Backup and Restore" ? value.bytes : "old");
        path.write(*server, value.bytes, (directory_.path() / "t.sql").string());
        EXPECT_EQ(TakeReports(), std::vector<std::int64_t>{}) << label;
        EXPECT_TRUE(HoldsExactly(value.bytes)) << label;
      }
    }
    server->End();
  }
}

// A default is written into CREATE TABLE, which the server limits in size: no 1 MiB value. The
// server keeps a default as text of its own character set, so a value that is no text of the
// session's multi-byte character set (a lead byte alone, a character the set lacks) cannot be
// kept exactly there; it must still stay inside its literal.
TEST_F(HostileValueTest, AreStoredExactlyAsCreateTableDefaults) {
  std::vector<Named> values = HostileValues();
  values.pop_back();
  const auto is_text_of = [](const SessionMode& mode, const Named& value) {
    return !IsMultiByte(mode) ||
           (value.name.find("lead byte") == std::string::npos && value.name != "4-byte character");
  };
  for (const SessionMode& mode : SessionModes()) {
    const auto server = ServerIn(mode);
    for (const Named& value : values) {
      const std::string label = value.name + ", " + mode.name;
      Admin("DROP TABLE IF EXISTS d");
      server->CreateTable("d",
                          List({Column("id", "N", 5, 0), Column("v", "B", 0, 0, {}, value.bytes),
                                Column("other", "C", 10, 0, {}, "intact")}));
      EXPECT_EQ(TakeReports(), std::vector<std::int64_t>{}) << label;
      Admin("INSERT INTO d (id) VALUES (1)");
      const Rows stored = Admin("SELECT id, HEX(v), other FROM d");
      if (is_text_of(mode, value)) {
        EXPECT_EQ(stored, (Rows{{"1", Hex(value.bytes), "intact"}})) << label;
      } else {
        ASSERT_EQ(stored.size(), 1u) << label;
        EXPECT_EQ(stored[0][2], "intact") << label;
        const std::string tail = Hex(value.bytes.substr(value.bytes.size() - 6));
        EXPECT_TRUE(std::string_view(stored[0][1]).ends_with(tail)) << label;
      }
    }
    server->End();
  }
}

}  // namespace
}  // namespace kestrin::testing
