// The default error handler, run in child processes: without a terminal it quits at once; on a
// terminal it shows its box and waits for a choice. Either way "Quit" writes the message and the
// call trace to standard error and ends the program with status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

// The description stops after "Internal Error ", so the message is completed from the code: 9006
// shows as "Internal Error: The statement is empty". CANRETRY and CANDEFAULT keep their initial
// false, which leaves Quit as the only choice in the box.
ErrorRecord InternalRecord() {
  ErrorRecord record;
  record.SUBSYSTEM = "TKESTRIN";
  record.SUBCODE = 9006;
  record.DESCRIPTION = "Internal Error ";
  return record;
}

// The 4 is counted by hand: any line added or removed between here and the call, even a comment,
// must change it, or the first trace line expected below no longer matches. The routine is kept
// from being inlined so that it has a frame, and so a trace line, of its own.
constexpr int kRaiseLine = __LINE__ + 4;  // the line of the RaiseError call below

[[gnu::noinline]] int RaiseFromNamedRoutine() {
  ErrorRecord record = InternalRecord();
  RaiseError(record);
  return 3;  // not reached: the handler quits
}

// Whether `line` is "Called from <routine>(<line number>)  ".
bool IsTraceLine(std::string_view line) {
  constexpr std::string_view kStart = "Called from ", kEnd = ")  ";
  if (!line.starts_with(kStart) || !line.ends_with(kEnd)) return false;
  line.remove_suffix(kEnd.size());
  // The last parenthesis is the one before the number; a routine name can hold parentheses too, as
  // in "kestrin::(anonymous namespace)::RaiseFromNamedRoutine".
  const std::size_t open = line.rfind('(');
  if (open == std::string_view::npos || open <= kStart.size() || open + 1 == line.size())
    return false;
  const std::string_view number = line.substr(open + 1);
  return number.find_first_not_of("0123456789") == std::string_view::npos;
}

// Everything from `offset` on is a call trace that goes out to main.
void ExpectOnlyTraceLinesAfter(const std::string& err, std::size_t offset) {
  std::string_view trace = std::string_view(err).substr(offset);
  ASSERT_TRUE(trace.starts_with("\n")) << err;
  bool reached_main = false;
  // Each pass starts on a line break and removes it with the line behind it, so the rest is empty
  // or starts on the next break. A break at the very end would leave an empty line, which fails
  // the check.
  while (!trace.empty()) {
    trace.remove_prefix(1);  // the line break
    const std::size_t next = std::min(trace.find('\n'), trace.size());
    const std::string_view line = trace.substr(0, next);
    EXPECT_TRUE(IsTraceLine(line)) << "not a call trace line: " << line;
    reached_main = reached_main || line.starts_with("Called from main(");
    trace.remove_prefix(next);
  }
  EXPECT_TRUE(reached_main) << err;
}

TEST(DefaultHandler, WithoutATerminalQuitsAtOnceWithMessageAndCallTrace) {
  const testing::ChildResult child =
      testing::RunInChild(RaiseFromNamedRoutine, {.timeout = std::chrono::seconds(30)});
  ASSERT_TRUE(child.ExitedWith(1)) << child.Describe();
  const std::string expected_start =
      "\nError TKESTRIN/9006  Internal Error: The statement is empty"
      "\nCalled from kestrin::(anonymous namespace)::RaiseFromNamedRoutine(" +
      std::to_string(kRaiseLine) + ")  ";
  ASSERT_EQ(child.err.substr(0, expected_start.size()), expected_start) << child.err;
  ExpectOnlyTraceLinesAfter(
      child.err,
      std::string("\nError TKESTRIN/9006  Internal Error: The statement is empty").size());
  EXPECT_EQ(child.out, "");
}

TEST(DefaultHandler, WrongPasswordWithoutCallbackEndsTheProgramWithStatus1) {
  KESTRIN_REQUIRE_SERVER();
  const testing::TestServer server = testing::ConfiguredServer();
  const std::string wrong_password = server.password + "-wrong";
  // A connection attempt with the same wrong password fetches the server's own wording, which
  // names the user and host and so can't be written into the test.
  const Value probe = MYSQLCONNECT(server.host, server.user, wrong_password, server.port);
  const std::string server_text = MYSQLERROR(probe).Text();
  MYSQLCLOSE(probe);  // no connection may be open in this process when it forks

  const testing::ChildResult child = testing::RunInChild(
      [&] {
        std::make_shared<TKestrinSrv>()->New(server.host, server.user, wrong_password, server.port);
        return 0;
      },
      {.timeout = std::chrono::seconds(30)});
  ASSERT_TRUE(child.ExitedWith(1)) << child.Describe();
  const std::string message = "\nError MYSQL/1045  " + server_text + " ";
  ASSERT_EQ(child.err.substr(0, message.size()), message) << child.err;
  ExpectOnlyTraceLinesAfter(child.err, message.size());
  EXPECT_NE(child.err.find("\nCalled from kestrin::TKestrinSrv::CheckError("), std::string::npos)
      << child.err;
  EXPECT_NE(child.err.find("\nCalled from kestrin::TKestrinSrv::New("), std::string::npos)
      << child.err;
}

// A child whose standard input and controlling terminal is a pseudo-terminal, on which the test
// types one key sequence each time the box is shown.
struct TerminalRun {
  // Stays -1 when the terminal or pipe can't be set up, the child is killed by a signal or the
  // time runs out, so none of these passes for an expected status.
  int exit_status = -1;
  bool timed_out = false;
  std::string screen;  // what the child drew on the terminal
  std::string err;
};

// These differ from 1 for Quit, 12 for any other answer and 127 for a failed set-up in the child,
// so the exit status alone tells how the child ended.
constexpr int kAnsweredRetry = 10;
constexpr int kAnsweredDefault = 11;

// Forks a child that calls the handler on the terminal's slave side, while the parent reads the
// master side and the error pipe in one loop and types the keys. One deadline of 20 seconds covers
// both this loop and the wait for the child's end.
TerminalRun RunOnTerminal(const ErrorRecord& record, const std::vector<std::string>& keys) {
  TerminalRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  const std::string slave_name = ::ptsname(master);
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(master);
    ADD_FAILURE() << "no pipe";
    return run;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // setsid has to come first: only a session leader without a controlling terminal gains one by
    // opening it, and O_NOCTTY must be left out here.
    const int slave = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    const int null = ::open("/dev/null", O_WRONLY);
    if (slave < 0 || null < 0 || ::dup2(slave, STDIN_FILENO) < 0 ||
        ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(err_pipe[1], STDERR_FILENO) < 0)
      ::_exit(127);
    ErrorRecord copy = record;
    // Quit ends the process inside this call, so the statement after it is reached only for the
    // other answers. That one uses _exit so that the forked copy doesn't run the test program's
    // exit handlers or flush its buffers again.
    const Value answer = DefaultErrorHandler(copy);
    ::_exit(answer == Value(true)    ? kAnsweredRetry
            : answer == Value(false) ? kAnsweredDefault
                                     : 12);
  }
  ::close(err_pipe[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::size_t typed = 0;
  bool master_open = true, err_open = true;
  while ((master_open || err_open) && std::chrono::steady_clock::now() < deadline) {
    // Type the next keys once the box has been drawn as often as keys were typed.
    std::size_t boxes = 0;
    // Counted afresh on each pass, because one read may end in the middle of the word. Escape
    // followed by Q needs a count of 1 for the first key and 2 for the second.
    for (std::size_t at = 0; (at = run.screen.find("Quit", at)) != std::string::npos; ++at) ++boxes;
    // The terminal turns the box's line ends into "\r\r\n".
    const bool box_complete = run.screen.ends_with("+\r\r\n") || run.screen.ends_with("+\r\n");
    if (typed < keys.size() && boxes > typed && box_complete) {
      // One entry goes out in a single write, so that the three bytes of an arrow key stay
      // together and aren't taken for a lone Escape.
      if (::write(master, keys[typed].data(), keys[typed].size()) < 0) break;
      ++typed;
    }
    pollfd fds[2] = {{master_open ? master : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0) continue;
    char buffer[4096];
    if (fds[0].revents != 0) {
      // On Linux this read fails with EIO, rather than returning 0, once the slave side is closed
      // everywhere, so an error also counts as the end.
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0)
        run.screen.append(buffer, static_cast<std::size_t>(got));
      else
        master_open = false;
    }
    if (fds[1].revents != 0) {
      // End of file comes only when no writing end is open, which is why the parent closed its own
      // copy after the fork.
      const ssize_t got = ::read(err_pipe[0], buffer, sizeof buffer);
      if (got > 0)
        run.err.append(buffer, static_cast<std::size_t>(got));
      else
        err_open = false;
    }
  }
  // The terminal and the pipe close a moment before the child can be reaped.
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (reaped == 0) {
    run.timed_out = true;
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  } else if (WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  }
  ::close(master);
  ::close(err_pipe[0]);
  return run;
}

TEST(DefaultHandler, OnATerminalWaitsForTheChoice) {
  ErrorRecord offers_all = InternalRecord();
  offers_all.DESCRIPTION = "first line;second line";
  offers_all.CANRETRY = true;
  offers_all.CANDEFAULT = true;
  // The choices stand in the order Quit, Retry, Default: Enter alone takes the first, one Tab the
  // second, two right arrows the third. Each key waits for a new drawing, so "r", "d", "q" also
  // shows that a choice not on offer redraws the box; otherwise q would never be typed and the
  // case would time out.
  const struct {
    const char* name;
    ErrorRecord record;
    std::vector<std::string> keys;
    int exit_status;
  } cases[] = {
      {.name = "q quits", .record = InternalRecord(), .keys = {"q"}, .exit_status = 1},
      {.name = "Enter takes Quit, the only choice",
       .record = InternalRecord(),
       .keys = {"\r"},
       .exit_status = 1},
      {.name = "Escape shows the box again",
       .record = InternalRecord(),
       .keys = {"\x1b", "Q"},
       .exit_status = 1},
      {.name = "r retries", .record = offers_all, .keys = {"r"}, .exit_status = kAnsweredRetry},
      {.name = "arrows move to Default",
       .record = offers_all,
       .keys = {"\x1b[C", "\x1b[C", "\r"},
       .exit_status = kAnsweredDefault},
      {.name = "Tab moves to Retry",
       .record = offers_all,
       .keys = {"\t", "\r"},
       .exit_status = kAnsweredRetry},
      {.name = "Retry not offered",
       .record = InternalRecord(),
       .keys = {"r", "d", "q"},
       .exit_status = 1},
  };
  for (const auto& c : cases) {
    const TerminalRun run = RunOnTerminal(c.record, c.keys);
    EXPECT_FALSE(run.timed_out) << c.name << "; screen:\n" << run.screen;
    EXPECT_EQ(run.exit_status, c.exit_status) << c.name << "; screen:\n" << run.screen;
    if (c.exit_status == 1) {
      EXPECT_EQ(
          run.err.rfind(
              "\nError TKESTRIN/9006  Internal Error: The statement is empty\nCalled from ", 0),
          0u)
          << c.name << ": " << run.err;
    } else {
      EXPECT_EQ(run.err, "") << c.name;
    }
  }
}

TEST(DefaultHandler, BoxShowsEachPartOfTheMessageOnALineAndOnlyTheOfferedChoices) {
  ErrorRecord record = InternalRecord();
  record.DESCRIPTION = "first line;second line";
  record.CANDEFAULT = true;
  const TerminalRun run = RunOnTerminal(record, {"q"});
  EXPECT_NE(run.screen.find("| Error TKESTRIN/9006  first line "), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("| second line "), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("[ Quit ]"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("Default"), std::string::npos) << run.screen;
  // The description contains neither "Default" nor "Retry", so either word on the screen can come
  // only from the choices.
  EXPECT_EQ(run.screen.find("Retry"), std::string::npos) << run.screen;
  EXPECT_EQ(run.exit_status, 1);
}

}  // namespace
}  // namespace kestrin
