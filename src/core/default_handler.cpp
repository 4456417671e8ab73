// The error handler installed at start: asks on the terminal when there is one, then writes the
// message and the call trace to standard error and ends the program with status 1.
#define BOOST_STACKTRACE_LINK
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <boost/stacktrace.hpp>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "kestrin/error.hpp"

namespace kestrin {

namespace {

enum class Choice { kQuit, kRetry, kDefault };

struct Button {
  Choice choice;
  std::string_view label;
};

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The controlling terminal in raw mode for as long as this object lives.
class RawTerminal {
 public:
  RawTerminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fd_ < 0 || ::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_ = ::tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
  }
  ~RawTerminal() {
    if (raw_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    if (fd_ >= 0) ::close(fd_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool usable() const { return raw_; }
  void Write(std::string_view bytes) const { WriteAll(fd_, bytes); }
  // The next byte typed, or -1 when the terminal is gone.
  int ReadByte() const {
    unsigned char byte = 0;
    return ::read(fd_, &byte, 1) == 1 ? byte : -1;
  }
  // Whether another byte arrives soon: tells an arrow key's sequence from a lone Escape.
  bool MoreFollows() const {
    pollfd poll_fd{fd_, POLLIN, 0};
    return ::poll(&poll_fd, 1, 50) == 1;
  }

 private:
  int fd_;
  termios saved_{};
  bool raw_ = false;
};

std::vector<std::string_view> BoxLines(std::string_view message) {
  std::vector<std::string_view> lines;
  for (std::size_t semicolon; (semicolon = message.find(';')) != std::string_view::npos;) {
    lines.push_back(message.substr(0, semicolon));
    message.remove_prefix(semicolon + 1);
  }
  lines.push_back(message);
  return lines;
}

std::string DrawBox(std::string_view message, const std::vector<Button>& buttons,
                    std::size_t selected) {
  std::string button_row;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const std::string label(buttons[i].label);
    button_row += i == selected ? "[ " + label + " ]" : "  " + label + "  ";
    button_row += ' ';
  }
  const std::vector<std::string_view> lines = BoxLines(message);
  std::size_t width = button_row.size();
  for (const std::string_view line : lines) width = std::max(width, line.size());

  std::string border(1, '+');
  border.append(width + 2, '-').append("+\r\n");
  auto row = [width](std::string_view text) {
    return "| " + std::string(text) + std::string(width - text.size(), ' ') + " |\r\n";
  };
  std::string box = "\r\n" + border;
  for (const std::string_view line : lines) box += row(line);
  box += row("");
  box += row(button_row);
  box += border;
  return box;
}

// Shows the message with its buttons until one is chosen: arrows or Tab move, Enter takes the
// highlighted one, a button's first letter takes it at once; Escape dismisses and shows it again.
Choice AskOnTerminal(std::string_view message, const ErrorRecord& record) {
  std::vector<Button> buttons{{Choice::kQuit, "Quit"}};
  if (record.CANRETRY.AsBool()) buttons.push_back({Choice::kRetry, "Retry"});
  if (record.CANDEFAULT.AsBool()) buttons.push_back({Choice::kDefault, "Default"});

  const RawTerminal terminal;
  if (!terminal.usable()) return Choice::kQuit;
  std::size_t selected = 0;
  for (;;) {
    terminal.Write(DrawBox(message, buttons, selected));
    const int key = terminal.ReadByte();
    if (key < 0) return Choice::kQuit;
    if (key == '\r' || key == '\n') return buttons[selected].choice;
    if (key == '\t') selected = (selected + 1) % buttons.size();
    if (key == 27 && terminal.MoreFollows() && terminal.ReadByte() == '[') {
      const int arrow = terminal.ReadByte();
      if (arrow == 'C') selected = (selected + 1) % buttons.size();
      if (arrow == 'D') selected = (selected + buttons.size() - 1) % buttons.size();
    }
    for (const Button& button : buttons) {
      if (AsciiLower(std::string(1, static_cast<char>(key))) ==
          AsciiLower(button.label.substr(0, 1)))
        return button.choice;
    }
  }
}

// The routine without its parameter list: "kestrin::TKestrinSrv::CheckError".
std::string RoutineName(const std::string& demangled) {
  const std::size_t close = demangled.rfind(')');
  if (close == std::string::npos) return demangled.empty() ? "?" : demangled;
  int depth = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    if (demangled[i] == ')') ++depth;
    if (demangled[i] == '(' && --depth == 0) return i == 0 ? demangled : demangled.substr(0, i);
  }
  return demangled;
}

// The call levels from the one that raised the error out to main.
std::string CallTrace(const boost::stacktrace::stacktrace& trace) {
  std::vector<std::string> names;
  for (const boost::stacktrace::frame& frame : trace) names.push_back(RoutineName(frame.name()));

  std::size_t first = 0;
  for (const std::string_view raiser : {"kestrin::DefaultErrorHandler", "kestrin::RaiseError"}) {
    const auto found = std::find(names.rbegin(), names.rend(), raiser);
    if (found != names.rend()) first = std::max(first, names.size() - (found - names.rbegin()));
  }
  std::string text;
  for (std::size_t i = first; i < names.size(); ++i) {
    text += "\nCalled from " + names[i] + "(" + std::to_string(trace[i].source_line()) + ")  ";
    if (names[i] == "main") break;
  }
  return text;
}

}  // namespace

Value DefaultErrorHandler(ErrorRecord& record) {
  const boost::stacktrace::stacktrace trace;
  const std::string message = ErrorMessage(record);
  // A batch job never waits: without a terminal on standard input the answer is "Quit".
  if (::isatty(STDIN_FILENO)) {
    switch (AskOnTerminal(message, record)) {
      case Choice::kRetry:
        return true;
      case Choice::kDefault:
        return false;
      case Choice::kQuit:
        break;
    }
  }
  WriteAll(STDERR_FILENO, "\n" + message + CallTrace(trace));
  std::exit(1);
}

}  // namespace kestrin
