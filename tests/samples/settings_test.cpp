#include "settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/scratch_directory.hpp"

namespace demo {
namespace {

using kestrin::Value;
using Sections = std::map<std::string, std::map<std::string, std::string>>;

Sections AsSections(const Value& settings) {
  Sections sections;
  for (const auto& [name, section] : settings.Map()) {
    auto& keys = sections[name];
    for (const auto& [key, value] : section.Map()) keys[key] = value.Text();
  }
  return sections;
}

// Includes name files relative to the working directory, so each case runs inside its own.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

using Files = std::vector<std::pair<std::string, std::string>>;

// f1.ini includes f2.ini, which includes f3.ini, ... up to f20.ini; each sets its own key in MAIN.
Files IncludeChain() {
  Files files = {{"connect.ini", "include f1.ini"}};
  for (int n = 1; n <= 20; ++n)
    files.emplace_back(std::string("f").append(std::to_string(n)).append(".ini"),
                       std::string("k").append(std::to_string(n)).append(" = ") +
                           std::to_string(n) + "\ninclude f" + std::to_string(n + 1) + ".ini\n");
  return files;
}

Sections FirstKeysOfTheChain(int files_read) {
  Sections sections{{"MAIN", {}}};
  // connect.ini is the first file read, so the chain contributes one file fewer.
  for (int n = 1; n < files_read; ++n)
    sections["MAIN"][std::string("k").append(std::to_string(n))] = std::to_string(n);
  return sections;
}

TEST(ReadSettingsTest, ReadsTheSettingsSyntax) {
  struct Case {
    const char* name;
    Files files;  // the first one is read
    Sections expected;
  };
  const std::vector<Case> cases = {
      {"CR LF terminators",
       {{"connect.ini", "[mysql]\r\nhost = h\r\nuser=u\r\n"}},
       {{"MAIN", {}}, {"mysql", {{"host", "h"}, {"user", "u"}}}}},
      {"LF CR terminators",
       {{"connect.ini", "[mysql]\n\rhost = h\n\ruser=u"}},
       {{"MAIN", {}}, {"mysql", {{"host", "h"}, {"user", "u"}}}}},
      {"LF terminators",
       {{"connect.ini", "[mysql]\nhost = h\nuser=u\n"}},
       {{"MAIN", {}}, {"mysql", {{"host", "h"}, {"user", "u"}}}}},
      {"CR terminators",
       {{"connect.ini", "[mysql]\rhost = h\ruser=u\r"}},
       {{"MAIN", {}}, {"mysql", {{"host", "h"}, {"user", "u"}}}}},
      {"LF lines before a later CR LF are one line",
       {{"connect.ini", "[a]\nlost = 1\r\nkept = 2"}},
       {{"MAIN", {}}, {"a", {{"kept", "2"}}}}},
      {"continuation joins the next line",
       {{"connect.ini", "[mysql]\nhost = db ||\nx\nuser = u"}},
       {{"MAIN", {}}, {"mysql", {{"host", "db x"}, {"user", "u"}}}}},
      {"continuation over several lines",
       {{"connect.ini", "k = a ||\n  b ||\nc"}},
       {{"MAIN", {{"k", "a b c"}}}}},
      {"continuation on the last line", {{"connect.ini", "k = a ||"}}, {{"MAIN", {{"k", "a"}}}}},
      {"bars without a blank are part of the value",
       {{"connect.ini", "k = a||\nj = b"}},
       {{"MAIN", {{"k", "a||"}, {"j", "b"}}}}},
      {"comments",
       {{"connect.ini",
         "# a comment\n; a whole-line comment = 1\n  ; indented = 2\n"
         "k = v # the rest\nj = a;b\n#k2 = 3"}},
       {{"MAIN", {{"k", "v"}, {"j", "a;b"}}}}},
      {"a hash ends the value",
       {{"connect.ini", "[mysql]\npsw = se#cret"}},
       {{"MAIN", {}}, {"mysql", {{"psw", "se"}}}}},
      {"equals signs in a value",
       {{"connect.ini", "[mysql]\npsw = a=b = c"}},
       {{"MAIN", {}}, {"mysql", {{"psw", "a=b = c"}}}}},
      {"blanks around names go, a trailing tab stays",
       {{"connect.ini", "  [  mysql  ]  \n\t host \t=  h  \nuser = u\t\n"}},
       {{"MAIN", {}}, {"mysql", {{"host \t", "h"}, {"user", "u\t"}}}}},
      {"empty values",
       {{"connect.ini", "[mysql]\nport =\n= orphan"}},
       {{"MAIN", {}}, {"mysql", {{"port", ""}, {"", "orphan"}}}}},
      {"lines without an equals sign are ignored",
       {{"connect.ini", "[mysql]\nhost\nuser = u"}},
       {{"MAIN", {}}, {"mysql", {{"user", "u"}}}}},
      {"keys before the first section go to MAIN",
       {{"connect.ini", "host = early\n[mysql]\nuser = u"}},
       {{"MAIN", {{"host", "early"}}}, {"mysql", {{"user", "u"}}}}},
      {"names are case-sensitive",
       {{"connect.ini", "[MySQL]\nHOST = h\nhost = l"}},
       {{"MAIN", {}}, {"MySQL", {{"HOST", "h"}, {"host", "l"}}}}},
      {"a key given twice keeps the later value",
       {{"connect.ini", "[mysql]\nhost = a\nhost = b"}},
       {{"MAIN", {}}, {"mysql", {{"host", "b"}}}}},
      {"a duplicate section replaces the earlier one",
       {{"connect.ini", "[mysql]\nhost = a\nuser = u\n[other]\nk = v\n[mysql]\nhost = b"}},
       {{"MAIN", {}}, {"mysql", {{"host", "b"}}}, {"other", {{"k", "v"}}}}},
      {"a value in brackets is read as a section header",
       {{"connect.ini", "[mysql]\nhost = [db]\nuser = u"}},
       {{"MAIN", {}}, {"mysql", {}}, {"db", {{"user", "u"}}}}},
      {"a section without a name is ignored",
       {{"connect.ini", "[mysql]\n[  ]\nhost = h"}},
       {{"MAIN", {}}, {"mysql", {{"host", "h"}}}}},
      {"include reads another file, starting in MAIN",
       {{"connect.ini", "[mysql]\nhost = h\ninclude more.ini\nuser = u"},
        {"more.ini", "top = 1\n[extra]\nk = v"}},
       {{"MAIN", {{"top", "1"}}},
        {"mysql", {{"host", "h"}, {"user", "u"}}},
        {"extra", {{"k", "v"}}}}},
      {"include names are relative to the working directory",
       {{"connect.ini", "include sub/a.ini"},
        {"sub/a.ini", "a = 1\ninclude b.ini"},
        {"b.ini", "b = 2"},
        {"sub/b.ini", "wrong = 3"}},
       {{"MAIN", {{"a", "1"}, {"b", "2"}}}}},
      {"an include that replaces the current section",
       {{"connect.ini", "[mysql]\nhost = h\ninclude more.ini\nuser = u"},
        {"more.ini", "[mysql]\nport = 1"}},
       {{"MAIN", {}}, {"mysql", {{"port", "1"}, {"user", "u"}}}}},
      {"an include of a missing file adds nothing",
       {{"connect.ini", "[mysql]\ninclude missing.ini\nhost = h"}},
       {{"MAIN", {}}, {"mysql", {{"host", "h"}}}}},
      {"an include cycle is read once",
       {{"connect.ini", "a = 1\ninclude b.ini\na2 = 2"},
        {"b.ini", "b = 1\ninclude connect.ini\ninclude ./b.ini\nb2 = 2"}},
       {{"MAIN", {{"a", "1"}, {"a2", "2"}, {"b", "1"}, {"b2", "2"}}}}},
      {"includes nest at most 16 files deep", IncludeChain(), FirstKeysOfTheChain(16)},
      {"a missing file gives only MAIN", {}, {{"MAIN", {}}}},
  };
  for (const Case& c : cases) {
    testing::ScratchDirectory directory;
    for (const auto& [name, text] : c.files) directory.Write(name, text);
    WorkingDirectory inside(directory.path());
    EXPECT_EQ(AsSections(READSETTINGS("connect.ini")), c.expected) << c.name;
  }
}

// Without the cycle check a file that includes itself four times would be read 4^15 times before
// the depth limit stopped it: in effect, never ending.
TEST(ReadSettingsTest, ACycleOfManyIncludesEndsAtOnce) {
  testing::ScratchDirectory directory;
  directory.Write("connect.ini",
                  "a = 1\ninclude connect.ini\ninclude connect.ini\ninclude connect.ini\n"
                  "include connect.ini\nb = 2\n");
  WorkingDirectory inside(directory.path());
  const kestrin::testing::ChildResult run = kestrin::testing::RunInChild(
      [] {
        return AsSections(READSETTINGS("connect.ini")) ==
                       Sections{{"MAIN", {{"a", "1"}, {"b", "2"}}}}
                   ? 0
                   : 1;
      },
      {.timeout = std::chrono::seconds(10)});
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
}

TEST(SettingNumberTest, ReadsTheLeadingDecimalNumber) {
  struct Case {
    const char* text;
    const char* expected;  // digits of the number
  };
  const std::vector<Case> cases = {
      {"3306", "3306"},  {"", "0"},   {"abc", "0"},      {"0x10", "0"}, {"12ab", "12"},
      {" \t\r\n7", "7"}, {"+8", "8"}, {"-5", "-5"},      {"3e2", "3"},  {"1.5.3", "1.5"},
      {".", "0"},        {"+", "0"},  {"3306 ", "3306"}, {"4 5", "4"},
  };
  for (const Case& c : cases) {
    const Value number = SettingNumber(c.text);
    ASSERT_TRUE(number.IsNumber()) << '"' << c.text << '"';
    EXPECT_EQ(number.Num().Digits(), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace demo
