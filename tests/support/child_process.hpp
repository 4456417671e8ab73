// Runs code or a program in a child process with no terminal, capturing what it writes and how
// it ended, and killing it when it overruns its time: a test must never hang.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestrin::testing {

struct ChildOptions {
  std::string working_directory = {};  // empty: the test's own
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

struct ChildResult {
  std::string out;       // every byte written to standard output
  std::string err;       // every byte written to standard error
  int exit_status = -1;  // when the child exited, else -1
  int signal = 0;        // the signal that ended it, else 0
  bool timed_out = false;

  bool ExitedWith(int status) const { return !timed_out && signal == 0 && exit_status == status; }
  // How it ended and what it wrote to standard error, for failure messages.
  std::string Describe() const;
};

// Runs `body` in a forked child, in a session of its own with standard input from /dev/null. Its
// return value is the exit status, taken with _exit: the exit handlers and static destructors of
// the test process's copy do not run (they would close connections that the parent still uses);
// a body that wants them calls std::exit itself. An exception escaping `body` aborts the child.
// Fork only while the test process has a single thread.
ChildResult RunInChild(const std::function<int()>& body, const ChildOptions& options = {});

// Runs the program arguments[0] (a path) with the given arguments and the test's environment.
ChildResult RunProgram(const std::vector<std::string>& arguments, const ChildOptions& options = {});

}  // namespace kestrin::testing
