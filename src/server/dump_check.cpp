// Tested by tests/server/backup_test.cpp.
#include "server/dump_check.hpp"

#include <string>
#include <utility>

#include "core/text.hpp"
#include "server/backup_file.hpp"

namespace kestrin::backup {
namespace {

// Reads a dump once, line by line, to tell which kind it is and, for the own format, whether its
// sections and footer are whole. CheckDump passes each trimmed line to MarksOwnFormat and to
// OwnShape::Note together, because the mark that settles the kind may come after lines whose shape
// already counts. Finish and Report are used only once a line has marked the own format, so what
// Note found in a plain script is dropped. The two line break functions stand apart: they turn a
// statement into one line and back.
std::string_view SectionName(std::string_view start, std::string_view mark) {
  const std::string_view rest = start.substr(mark.size());
  return rest.starts_with(' ') ? rest.substr(1) : std::string_view();
}

// The own format's shape, line by line.
class OwnShape {
 public:
  // Once a failure is set, later lines are ignored, so the verdict names the earliest one. The
  // lines "** BEGIN a", "** END a", "-- x" leave sections_ at 1 and footer_ true; another BEGIN
  // makes footer_ false again, as a footer must follow the last section.
  void Note(std::string_view start, std::size_t line) {
    if (failure_ != InternalError{}) return;
    if (start.starts_with(kSectionBegin)) {
      if (in_section_) {
        Fail(InternalError::kDumpSectionUnended, begin_line_,
             "the section of " + table_ + " has no END line before the next section");
        return;
      }
      in_section_ = true;
      table_ = SectionName(start, kSectionBegin);
      begin_line_ = line;
      ++sections_;
      footer_ = false;
    } else if (start.starts_with(kSectionEnd)) {
      if (!in_section_ || SectionName(start, kSectionEnd) != table_) {
        Fail(InternalError::kDumpStrayEnd, line,
             in_section_ ? "the END line does not name " + table_ + ", whose section is open"
                         : "an END line outside any section");
        return;
      }
      in_section_ = false;
      footer_ = false;
    } else if (!in_section_ && sections_ > 0 && !start.empty()) {
      // Any non-blank line outside a section counts as the footer, whatever its text, but only
      // after a first section; header lines therefore never do.
      footer_ = true;
    }
  }

  void Finish(std::size_t last_line) {
    if (failure_ != InternalError{}) return;
    if (in_section_) {
      // The line given is that of the open BEGIN, not the end of the file, so the message points
      // at the section that was cut.
      Fail(InternalError::kDumpSectionUnended, begin_line_,
           "the file ends inside the section of " + table_);
    } else if (sections_ == 0) {
      Fail(InternalError::kDumpNoSection, last_line, "the dump has no table section");
    } else if (!footer_) {
      Fail(InternalError::kDumpNoFooter, last_line, "the file ends without the dump's footer");
    }
  }

  void Report(DumpVerdict& verdict) const {
    verdict.failure = failure_;
    verdict.line = failure_line_;
    verdict.reason = reason_;
  }

 private:
  void Fail(InternalError code, std::size_t line, std::string reason) {
    failure_ = code;
    failure_line_ = line;
    reason_ = std::move(reason);
  }

  std::string table_;
  std::size_t begin_line_ = 0;
  std::size_t sections_ = 0;
  bool in_section_ = false;
  bool footer_ = false;
  InternalError failure_{};
  std::size_t failure_line_ = 0;
  std::string reason_;
};

// Lines that only the own format writes: its header, its table list and its sections.
bool MarksOwnFormat(std::string_view start, std::size_t line) {
  return (line == 1 && start.starts_with(kHeaderStart)) || start.starts_with(kTableListLine) ||
         start.starts_with(kSectionBegin);
}

}  // namespace

DumpVerdict CheckDump(const std::string& path, const std::atomic<bool>* cancel) {
  DumpVerdict verdict;
  DumpLines dump(path);
  OwnShape shape;
  std::string line;
  bool terminated = false;
  bool own = false;
  while (dump.Next(line, terminated)) {
    // A cancelled check returns before the line just read is counted or judged; kind and failure
    // keep their defaults then, so the caller must look at cancelled first.
    if (cancel != nullptr && cancel->load()) {
      verdict.cancelled = true;
      return verdict;
    }
    ++verdict.lines;
    const std::string_view start = TrimText(line);
    own = own || MarksOwnFormat(start, verdict.lines);
    shape.Note(start, verdict.lines);
  }
  // A read failure is tested before the shape, since a file that stopped early would otherwise be
  // reported as an unended section or a missing footer.
  if (!dump.failure().empty()) {
    verdict.failure = InternalError::kDamagedDump;
    verdict.reason = dump.failure();
    return verdict;
  }
  if (own) {
    verdict.kind = DumpKind::kOwn;
    shape.Finish(verdict.lines);
    shape.Report(verdict);
  }
  return verdict;
}

std::string EncodeLineBreaks(std::string_view statement) {
  std::string line;
  line.reserve(statement.size());
  for (const char c : statement) {
    switch (c) {
      // Doubling the backslash keeps the form reversible: a line feed becomes backslash, n, while
      // a backslash followed by n in the text becomes backslash, backslash, n.
      case '\\':
        line += "\\\\";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\n':
        line += "\\n";
        break;
      default:
        line += c;
    }
  }
  return line;
}

std::string DecodeLineBreaks(std::string_view line) {
  std::string statement;
  statement.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A backslash that is the last character has nothing to escape and is kept as it is.
    if (line[i] != '\\' || i + 1 == line.size()) {
      statement += line[i];
      continue;
    }
    // The character after the backslash is consumed with it, so the second of two backslashes
    // cannot start an escape of its own. Any character but n and r stands for itself.
    const char next = line[++i];
    statement += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return statement;
}

}  // namespace kestrin::backup
