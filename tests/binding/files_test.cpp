// Whole-file reading, plain and escaped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestrin/native.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using namespace std::string_literals;

// Gives each test a new directory, so files written by one test cannot be seen by another.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrin-files-XXXXXX").string();
    // `mkdtemp` fills in the X characters within `pattern` itself, so the real name is known only
    // after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = (directory_ / name).string();
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the path is returned. Binary mode keeps the bytes unchanged.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Only builds a name and creates nothing, which suits the missing files; with empty text it
  // names the directory itself.
  std::string Path(const std::string& name) const { return (directory_ / name).string(); }

 private:
  std::filesystem::path directory_;
};

// Every failure gives empty text, the same as an empty file. In the last row a C string would stop
// at the zero byte and open the existing dump.sql, so the name must be refused as a whole.
TEST_F(Files, ReadFileGivesTheWholeContentOrEmptyText) {
  const std::string content = "INSERT INTO t VALUES ('a\0b');\n"s + std::string(100000, 'z');
  const struct {
    const char* name;
    Value file;
    std::string expected;
  } cases[] = {
      {.name = "content with zero bytes", .file = Write("dump.sql", content), .expected = content},
      {.name = "empty file", .file = Write("empty.sql", ""), .expected = ""},
      {.name = "missing file", .file = Path("missing.sql"), .expected = ""},
      {.name = "directory", .file = Path(""), .expected = ""},
      {.name = "empty name", .file = "", .expected = ""},
      {.name = "not a text", .file = 42, .expected = ""},
      {.name = "zero byte in the name", .file = Path("dump.sql") + "\0.sql"s, .expected = ""},
  };
  for (const auto& c : cases) {
    const Value read = K_READFILE(c.file);
    EXPECT_TRUE(read.IsText()) << c.name;
    EXPECT_EQ(read.Text(), c.expected) << c.name;
  }
}

TEST_F(Files, FileToEscapeEscapesTheContentAndNeedsAWritableFile) {
  const std::string path = Write("data.txt", "it's\n\0end"s);
  EXPECT_EQ(FILE2ESCAPE(path).Text(), "it\\'s\\n\\0end");
  EXPECT_EQ(FILE2ESCAPE(path, 0).Text(), "it\\'s\\n\\0end");
  EXPECT_EQ(FILE2ESCAPE(Write("empty.txt", "")).Text(), "");
  EXPECT_EQ(FILE2ESCAPE(Path("missing.txt")).Text(), "");
  if (geteuid() != 0) {  // root may write to any file
    // Takes away write permission but leaves the file readable.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(FILE2ESCAPE(path).Text(), "");
    // The same file can still be read here, so the empty text above comes from the missing write
    // permission.
    EXPECT_EQ(K_READFILE(path).Text(), "it's\n\0end"s);
  }
}

TEST_F(Files, FileToEscapeUsesTheConnection) {
  KESTRIN_REQUIRE_SERVER();
  const testing::Connection connection;
  ASSERT_TRUE(connection.ok()) << connection.error();
  EXPECT_EQ(FILE2ESCAPE(Write("data.txt", "O'Brien"), connection.handle()).Text(), "O\\'Brien");
  // In this mode a backslash is an ordinary character and a quote is escaped by doubling it. The
  // changed result shows that escaping follows the state of the session.
  connection.Run("SET sql_mode = 'NO_BACKSLASH_ESCAPES'");
  EXPECT_EQ(FILE2ESCAPE(Write("data.txt", "O'Brien"), connection.handle()).Text(), "O''Brien");
}

}  // namespace
}  // namespace kestrin
