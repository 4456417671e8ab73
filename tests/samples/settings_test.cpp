/*
 * Checks the settings reader by writing small files into a scratch directory, making that the
 * working directory and comparing the whole result of READSETTINGS with the expected sections.
 * AsSections turns the returned nested value into standard maps for this. Includes that could
 * block or never end are read through ReadOnlyAAndB in a child process with a time limit, so that
 * a failure there cannot hang the test program. A separate table checks SettingNumber, which turns
 * the text of a setting into a number.
 */
#include "settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Standard maps are sorted, so the order of sections and keys in the files plays no part in a
// comparison.
Sections AsSections(const Value& settings) {
  Sections sections;
  for (const auto& [name, section] : settings.Map()) {
    // Creates the entry even when the section has no keys; an empty MAIN or [mysql] would
    // otherwise be missing from the result.
    auto& keys = sections[name];
    for (const auto& [key, value] : section.Map()) keys[key] = value.Text();
  }
  return sections;
}

// Includes name files relative to the working directory, so each case runs inside its own.
class WorkingDirectory {
 public:
  // Remembers the old directory before changing to the new one. The working directory belongs to
  // the whole process, so only one object at a time should be in force, or they must be nested.
  // Declare it after the ScratchDirectory it enters: it is then destroyed first, and the process
  // has left the directory before that object goes.
  explicit WorkingDirectory(const std::filesystem::path& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  // A copy would change the directory back a second time, possibly while another object is in
  // force.
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

using Files = std::vector<std::pair<std::string, std::string>>;

// f1.ini includes f2.ini, which includes f3.ini, ... up to f20.ini; each sets its own key in MAIN.
Files IncludeChain() {
  Files files = {{"connect.ini", "include f1.ini"}};
  // For n = 1 the file f1.ini holds "k1 = 1" and "include f2.ini". The last one, f20.ini, names an
  // f21.ini that is not written, but the depth limit is reached well before that.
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

// Each case compares the complete result, so a key or section too many fails just as a missing one
// does.
TEST(ReadSettingsTest, ReadsTheSettingsSyntax) {
  struct Case {
    const char* name;
    Files files;  // the first one is read
    // Lists MAIN in every case, since the reader creates it even when nothing is set before the
    // first header or no file exists.
    Sections expected;
  };
  // A CR LF anywhere makes it the terminator of the whole file: in "[a]\nlost = 1\r\nkept = 2" the
  // first line runs up to the CR LF, opens section a and loses the key. A repeated header starts
  // its section afresh, while keys after an include go to the section that was current before it,
  // even if the include has just replaced that section: port = 1 comes from more.ini and user = u
  // joins it. In the cycle case "./b.ini" is recognised as the b.ini already being read, so a
  // different spelling does not get round the check.
  const std::vector<Case> cases = {
      {.name = "CR LF terminators",
       .files = {{"connect.ini", "[mysql]\r\nhost = h\r\nuser=u\r\n"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"host", "h"}, {"user", "u"}}}}},
      {.name = "LF CR terminators",
       .files = {{"connect.ini", "[mysql]\n\rhost = h\n\ruser=u"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"host", "h"}, {"user", "u"}}}}},
      {.name = "LF terminators",
       .files = {{"connect.ini", "[mysql]\nhost = h\nuser=u\n"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"host", "h"}, {"user", "u"}}}}},
      {.name = "CR terminators",
       .files = {{"connect.ini", "[mysql]\rhost = h\ruser=u\r"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"host", "h"}, {"user", "u"}}}}},
      {.name = "LF lines before a later CR LF are one line",
       .files = {{"connect.ini", "[a]\nlost = 1\r\nkept = 2"}},
       .expected = {{"MAIN", {}}, {"a", {{"kept", "2"}}}}},
      {.name = "continuation joins the next line",
       .files = {{"connect.ini", "[mysql]\nhost = db ||\nx\nuser = u"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"host", "db x"}, {"user", "u"}}}}},
      {.name = "continuation over several lines",
       .files = {{"connect.ini", "k = a ||\n  b ||\nc"}},
       .expected = {{"MAIN", {{"k", "a b c"}}}}},
      {.name = "continuation on the last line",
       .files = {{"connect.ini", "k = a ||"}},
       .expected = {{"MAIN", {{"k", "a"}}}}},
      {.name = "bars without a blank are part of the value",
       .files = {{"connect.ini", "k = a||\nj = b"}},
       .expected = {{"MAIN", {{"k", "a||"}, {"j", "b"}}}}},
      {.name = "comments",
       .files = {{"connect.ini",
                  "# a comment\n; a whole-line comment = 1\n  ; indented = 2\n"
                  "k = v # the rest\nj = a;b\n#k2 = 3"}},
       .expected = {{"MAIN", {{"k", "v"}, {"j", "a;b"}}}}},
      {.name = "a hash ends the value",
       .files = {{"connect.ini", "[mysql]\npsw = se#cret"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"psw", "se"}}}}},
      {.name = "equals signs in a value",
       .files = {{"connect.ini", "[mysql]\npsw = a=b = c"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"psw", "a=b = c"}}}}},
      {.name = "blanks around names go, a trailing tab stays",
       .files = {{"connect.ini", "  [  mysql  ]  \n\t host \t=  h  \nuser = u\t\n"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"host \t", "h"}, {"user", "u\t"}}}}},
      {.name = "empty values",
       .files = {{"connect.ini", "[mysql]\nport =\n= orphan"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"port", ""}, {"", "orphan"}}}}},
      {.name = "lines without an equals sign are ignored",
       .files = {{"connect.ini", "[mysql]\nhost\nuser = u"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"user", "u"}}}}},
      {.name = "keys before the first section go to MAIN",
       .files = {{"connect.ini", "host = early\n[mysql]\nuser = u"}},
       .expected = {{"MAIN", {{"host", "early"}}}, {"mysql", {{"user", "u"}}}}},
      {.name = "names are case-sensitive",
       .files = {{"connect.ini", "[MySQL]\nHOST = h\nhost = l"}},
       .expected = {{"MAIN", {}}, {"MySQL", {{"HOST", "h"}, {"host", "l"}}}}},
      {.name = "a key given twice keeps the later value",
       .files = {{"connect.ini", "[mysql]\nhost = a\nhost = b"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"host", "b"}}}}},
      {.name = "a duplicate section replaces the earlier one",
       .files = {{"connect.ini", "[mysql]\nhost = a\nuser = u\n[other]\nk = v\n[mysql]\nhost = b"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"host", "b"}}}, {"other", {{"k", "v"}}}}},
      {.name = "a value in brackets is read as a section header",
       .files = {{"connect.ini", "[mysql]\nhost = [db]\nuser = u"}},
       .expected = {{"MAIN", {}}, {"mysql", {}}, {"db", {{"user", "u"}}}}},
      {.name = "a section without a name is ignored",
       .files = {{"connect.ini", "[mysql]\n[  ]\nhost = h"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"host", "h"}}}}},
      {.name = "include reads another file, starting in MAIN",
       .files = {{"connect.ini", "[mysql]\nhost = h\ninclude more.ini\nuser = u"},
                 {"more.ini", "top = 1\n[extra]\nk = v"}},
       .expected = {{"MAIN", {{"top", "1"}}},
                    {"mysql", {{"host", "h"}, {"user", "u"}}},
                    {"extra", {{"k", "v"}}}}},
      {.name = "include names are relative to the working directory",
       .files = {{"connect.ini", "include sub/a.ini"},
                 {"sub/a.ini", "a = 1\ninclude b.ini"},
                 {"b.ini", "b = 2"},
                 {"sub/b.ini", "wrong = 3"}},
       .expected = {{"MAIN", {{"a", "1"}, {"b", "2"}}}}},
      {.name = "an include that replaces the current section",
       .files = {{"connect.ini", "[mysql]\nhost = h\ninclude more.ini\nuser = u"},
                 {"more.ini", "[mysql]\nport = 1"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"port", "1"}, {"user", "u"}}}}},
      {.name = "an include of a missing file adds nothing",
       .files = {{"connect.ini", "[mysql]\ninclude missing.ini\nhost = h"}},
       .expected = {{"MAIN", {}}, {"mysql", {{"host", "h"}}}}},
      {.name = "an include cycle is read once",
       .files = {{"connect.ini", "a = 1\ninclude b.ini\na2 = 2"},
                 {"b.ini", "b = 1\ninclude connect.ini\ninclude ./b.ini\nb2 = 2"}},
       .expected = {{"MAIN", {{"a", "1"}, {"a2", "2"}, {"b", "1"}, {"b2", "2"}}}}},
      {.name = "includes nest at most 16 files deep",
       .files = IncludeChain(),
       .expected = FirstKeysOfTheChain(16)},
      {.name = "a missing file gives only MAIN", .files = {}, .expected = {{"MAIN", {}}}},
  };
  for (const Case& c : cases) {
    testing::ScratchDirectory directory;
    // In the case without files nothing is written, so READSETTINGS meets a missing connect.ini.
    for (const auto& [name, text] : c.files) directory.Write(name, text);
    // Has to be in place before READSETTINGS runs, as both "connect.ini" and the include names are
    // looked up from here. It is destroyed before the scratch directory at the end of each pass.
    WorkingDirectory inside(directory.path());
    EXPECT_EQ(AsSections(READSETTINGS("connect.ini")), c.expected) << c.name;
  }
}

// Reads connect.ini of the working directory in a child process, which exits with 0 when the
// settings are exactly a = 1 and b = 2 and is ended when it takes longer than ten seconds.
kestrin::testing::ChildResult ReadOnlyAAndB() {
  return kestrin::testing::RunInChild(
      [] {
        // Whole maps are compared, so a key that an include should not have added turns the exit
        // code into 1.
        return AsSections(READSETTINGS("connect.ini")) ==
                       Sections{{"MAIN", {{"a", "1"}, {"b", "2"}}}}
                   ? 0
                   : 1;
      },
      {.timeout = std::chrono::seconds(10)});
}

// Without the cycle check a file that includes itself four times would be read 4^15 times before
// the depth limit stopped it: in effect, never ending.
TEST(ReadSettingsTest, ACycleOfManyIncludesEndsAtOnce) {
  testing::ScratchDirectory directory;
  // b = 2 stands after the includes, so the test also needs the reader to carry on behind the ones
  // it skips.
  directory.Write("connect.ini",
                  "a = 1\ninclude connect.ini\ninclude connect.ini\ninclude connect.ini\n"
                  "include connect.ini\nb = 2\n");
  // Entered before the child is started, because ReadOnlyAAndB reads connect.ini from the current
  // directory.
  WorkingDirectory inside(directory.path());
  const kestrin::testing::ChildResult run = ReadOnlyAAndB();
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
}

// What an include may name beside a settings file; none of it may stop, block or exhaust the
// reader. Each runs in a child process with a time limit, since a FIFO would block for ever.
TEST(ReadSettingsTest, IncludesOfAnythingButAShortRegularFileAddNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;  // makes "target" in the directory
  };
  // Opening a FIFO for reading blocks while it has no writer, and /dev/zero never reaches an end.
  // The long file is six bytes over 1 MiB, "x = 1\n" plus 2^20 characters. Its key comes first, so
  // a reader that used just the beginning of the file would add x and fail the comparison. The
  // temporary stream is closed at the end of its statement, so the file is complete before it is
  // read.
  const Case cases[] = {
      {"a directory", [](const auto& dir) { std::filesystem::create_directory(dir / "target"); }},
      {"a FIFO", [](const auto& dir) { ASSERT_EQ(::mkfifo((dir / "target").c_str(), 0600), 0); }},
      {"an endless device",
       [](const auto& dir) { std::filesystem::create_symlink("/dev/zero", dir / "target"); }},
      {"a file longer than 1 MiB",
       [](const auto& dir) {
         std::ofstream(dir / "target") << "x = 1\n" << std::string(std::size_t{1} << 20, '#');
       }},
  };
  for (const Case& c : cases) {
    testing::ScratchDirectory directory;
    // The include stands between the two keys: a comes from before it, and b shows that the reader
    // went on after it.
    directory.Write("connect.ini", "a = 1\ninclude target\nb = 2\n");
    // Creates the target before the child starts. A failed ASSERT inside one of these functions
    // leaves only that function, not the test.
    c.make(directory.path());
    WorkingDirectory inside(directory.path());
    const kestrin::testing::ChildResult run = ReadOnlyAAndB();
    EXPECT_TRUE(run.ExitedWith(0)) << c.name << ": " << run.Describe();
  }
}

TEST(SettingNumberTest, ReadsTheLeadingDecimalNumber) {
  struct Case {
    const char* text;
    const char* expected;  // digits of the number
  };
  // Leading blanks, tabs and line breaks are skipped and one sign is accepted; reading then stops
  // at the first character that cannot continue a plain decimal number. So "0x10" gives 0, "3e2"
  // gives 3 because exponents are not read, and "1.5.3" stops at its second point. A text with no
  // digits at the start gives 0 and not an error, so an empty port reads as 0.
  const std::vector<Case> cases = {
      {.text = "3306", .expected = "3306"},  {.text = "", .expected = "0"},
      {.text = "abc", .expected = "0"},      {.text = "0x10", .expected = "0"},
      {.text = "12ab", .expected = "12"},    {.text = " \t\r\n7", .expected = "7"},
      {.text = "+8", .expected = "8"},       {.text = "-5", .expected = "-5"},
      {.text = "3e2", .expected = "3"},      {.text = "1.5.3", .expected = "1.5"},
      {.text = ".", .expected = "0"},        {.text = "+", .expected = "0"},
      {.text = "3306 ", .expected = "3306"}, {.text = "4 5", .expected = "4"},
  };
  for (const Case& c : cases) {
    const Value number = SettingNumber(c.text);
    // The type is checked first because Num() is meant for a number; ASSERT ends the test here
    // instead of going on to it.
    ASSERT_TRUE(number.IsNumber()) << '"' << c.text << '"';
    // Compares the digits as text, so the sign and the number of decimals count too: "+8" has to
    // come back as "8", and "1.50" would not pass for "1.5".
    EXPECT_EQ(number.Num().Digits(), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace demo
