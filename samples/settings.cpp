#include "settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace demo {

using kestrin::TrimText;
using kestrin::Value;

namespace {

constexpr std::size_t kMaxIncludeDepth = 16;
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;
constexpr std::string_view kMainSection = "MAIN";
constexpr std::string_view kContinuation = " ||";
constexpr std::string_view kInclude = "include ";

// The whole file, or "" when it cannot be read, is not a regular file (a directory, a FIFO, a
// device) or holds more than kMaxFileBytes: a settings file is short, and nothing else may block
// or exhaust the reader. Opened without blocking, then checked on what was opened.
std::string ReadWholeFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uintmax_t>(status.st_size) <= kMaxFileBytes) {
    // The file may grow while it is read: one byte more than the limit tells.
    text.resize(kMaxFileBytes + 1);
    std::size_t size = 0;
    for (ssize_t got = 0; size < text.size(); size += static_cast<std::size_t>(got)) {
      got = ::read(fd, text.data() + size, text.size() - size);
      if (got < 0 && errno == EINTR) {
        got = 0;
        continue;
      }
      if (got <= 0) break;
    }
    text.resize(size <= kMaxFileBytes ? size : 0);
  }
  ::close(fd);
  return text;
}

// Cuts physical lines off the front of a text. Each search covers the whole remaining text, so
// the first terminator kind found anywhere decides where the next line ends.
class LineCutter {
 public:
  explicit LineCutter(std::string_view text) : rest_(text) {}

  bool AtEnd() const { return rest_.empty(); }

  std::string_view Next() {
    // The two-character terminators come first, so that CR LF is not cut as two line ends. In
    // "a\nb\r\nc" the CR LF is found first, and the first line is "a\nb".
    for (std::string_view terminator : {"\r\n", "\n\r", "\n", "\r"}) {
      const std::size_t at = rest_.find(terminator);
      if (at == std::string_view::npos) continue;
      std::string_view line = rest_.substr(0, at);
      rest_.remove_prefix(at + terminator.size());
      return line;
    }
    std::string_view line = rest_;
    rest_ = {};
    return line;
  }

 private:
  std::string_view rest_;
};

// The line's content before its comment, trimmed.
std::string_view WithoutComment(std::string_view line) {
  // A ";" counts only at the start of the line, a "#" anywhere, so a value cannot contain "#".
  if (line.starts_with(';')) return {};
  return TrimText(line.substr(0, line.find('#')));
}

class SettingsReader {
 public:
  // MAIN exists from the start, so entries before the first header have a section to go into.
  SettingsReader() : settings_(Value::MakeHash()) { StartSection(kMainSection); }

  Value Result() const { return settings_; }

  // Reads one file into the map; `open_files` are the files being read around this one.
  void ReadFile(const std::string& file_name, std::vector<std::filesystem::path>& open_files) {
    std::error_code error;
    // The canonical form lets the check below recognise one file under different spellings.
    // Relative names, in includes too, are resolved against the working directory.
    const std::filesystem::path path = std::filesystem::weakly_canonical(file_name, error);
    if (error || open_files.size() >= kMaxIncludeDepth) return;
    // Only files still being read are compared: this stops an include cycle, yet a file may be
    // included twice in succession.
    for (const std::filesystem::path& open : open_files)
      if (open == path) return;
    open_files.push_back(path);
    const std::string text = ReadWholeFile(path);
    std::string section = std::string(kMainSection);
    LineCutter lines(text);
    std::string pending;
    while (!lines.AtEnd()) {
      pending += TrimText(lines.Next());
      if (pending.empty()) continue;
      // "a=1 ||" followed by "2" becomes "a=1 2". On the last line the bars are dropped and the
      // line is handled as it is.
      if (pending.size() > kContinuation.size() && pending.ends_with(kContinuation)) {
        pending.resize(pending.size() - 2);  // the blank before the bars stays
        if (!lines.AtEnd()) continue;
      }
      // Comments are removed after joining, so a "#" in the first part also drops the parts joined
      // to it.
      const std::string line(WithoutComment(pending));
      pending.clear();
      if (!line.empty()) HandleLine(line, section, open_files);
    }
    open_files.pop_back();
  }

 private:
  void HandleLine(const std::string& line, std::string& section,
                  std::vector<std::filesystem::path>& open_files) {
    if (const std::size_t at = line.find(kInclude); at != std::string::npos) {
      const std::string included(TrimText(std::string_view(line).substr(at + kInclude.size())));
      if (!included.empty()) ReadFile(included, open_files);
      return;
    }
    const std::size_t open = line.find('[');
    // The last "]" closes the name, so "[a]b]" names the section "a]b".
    const std::size_t close = line.rfind(']');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      const std::string name(TrimText(std::string_view(line).substr(open + 1, close - open - 1)));
      if (!name.empty()) {
        StartSection(name);
        section = name;
      }
      return;
    }
    // The first "=" separates key and value, so "k=a=b" stores "a=b" under "k". A line without one
    // is ignored.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return;
    const std::string_view text(line);
    CurrentSection(section).Set(TrimText(text.substr(0, equals)),
                                Value(TrimText(text.substr(equals + 1))));
  }

  // Sets a new, empty hash even when the name is already there, so a repeated header discards the
  // section's earlier entries.
  void StartSection(std::string_view name) { settings_.Map().Set(name, Value::MakeHash()); }

  // Sections are found by name: when an included file replaced this file's section, the rest of
  // this file writes into the replacement.
  kestrin::Hash& CurrentSection(const std::string& name) { return settings_.Map()[name].Map(); }

  Value settings_;
};

}  // namespace

// An unreadable file is not reported here; the result then holds just an empty MAIN.
Value READSETTINGS(std::string_view file_name) {
  SettingsReader reader;
  std::vector<std::filesystem::path> open_files;
  reader.ReadFile(std::string(file_name), open_files);
  return reader.Result();
}

Value SettingNumber(std::string_view text) {
  // For blank text the search finds nothing, and min turns that into the text's size, leaving an
  // empty range.
  const std::size_t begin = std::min(text.find_first_not_of(" \t\r\n"), text.size());
  std::size_t end = begin;
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
  bool digits = false;
  bool point = false;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Reading stops at the first character that does not fit: "-12.5x" gives -12.5 and "1.2.3" gives
  // 1.2. A lone sign or point has no digit and gives 0.
  if (!digits) return Value(0);
  return Value(kestrin::Number::FromDigits(text.substr(begin, end - begin)));
}

}  // namespace demo
