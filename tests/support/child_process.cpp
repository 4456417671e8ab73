#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace kestrin::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Exit status of a child that could not be set up or could not run its program, as a shell has.
constexpr int kCannotRun = 127;
// After a kill, how long to wait for the pipes to close (a grandchild outside the child's
// process group might keep them open).
constexpr auto kDrainAfterKill = std::chrono::seconds(5);

[[noreturn]] void ThrowSystemError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor() { Close(); }

  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

Pipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) ThrowSystemError("pipe2");
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

void WriteRaw(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// In the child, between fork and exec: only async-signal-safe calls. A session of its own gives
// it no controlling terminal and one process group to kill; it dies with the test process.
void SetUpChild(pid_t parent, const Pipe& out, const Pipe& err, const char* working_directory) {
  ::setsid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(kCannotRun);  // the parent is already gone
  const int null = ::open("/dev/null", O_RDONLY);
  if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out.write.get(), STDOUT_FILENO) < 0 ||
      ::dup2(err.write.get(), STDERR_FILENO) < 0) {
    ::_exit(kCannotRun);
  }
  if (working_directory != nullptr && ::chdir(working_directory) != 0) {
    WriteRaw("child process: cannot change to the working directory\n");
    ::_exit(kCannotRun);
  }
}

// Reads both pipes to their end, killing the child's process group at the deadline.
void Collect(pid_t child, Pipe& out, Pipe& err, std::chrono::milliseconds timeout,
             ChildResult& result) {
  out.write.Close();
  err.write.Close();
  std::pair<FileDescriptor*, std::string*> streams[] = {{&out.read, &result.out},
                                                        {&err.read, &result.err}};
  auto deadline = Clock::now() + timeout;
  while (out.read.get() >= 0 || err.read.get() >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      if (result.timed_out) break;  // killed, but something still holds the pipes
      result.timed_out = true;
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
      deadline = Clock::now() + kDrainAfterKill;
      continue;
    }
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) fds[i] = pollfd{streams[i].first->get(), POLLIN, 0};
    if (::poll(fds, 2, static_cast<int>(left)) < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        streams[i].second->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        streams[i].first->Close();
      }
    }
  }
}

void Reap(pid_t child, ChildResult& result) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) ThrowSystemError("waitpid");
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// Forks; the child runs `in_child` and never returns. The parent collects and reaps it.
template <typename InChild>
ChildResult Run(const ChildOptions& options, InChild&& in_child) {
  Pipe out = MakePipe();
  Pipe err = MakePipe();
  const char* working_directory =
      options.working_directory.empty() ? nullptr : options.working_directory.c_str();
  // Whatever the test process has buffered must not be written a second time by the child.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) ThrowSystemError("fork");
  if (child == 0) {
    SetUpChild(parent, out, err, working_directory);
    in_child();
    ::_exit(kCannotRun);
  }
  ChildResult result;
  try {
    Collect(child, out, err, options.timeout, result);
  } catch (...) {
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    Reap(child, result);
    throw;
  }
  Reap(child, result);
  return result;
}

}  // namespace

std::string ChildResult::Describe() const {
  std::string text;
  if (timed_out) {
    text = "timed out and was killed";
  } else if (signal != 0) {
    text = "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  } else {
    text = "exit status " + std::to_string(exit_status);
  }
  constexpr std::size_t kShownBytes = 4000;
  if (!err.empty()) {
    text += "; standard error";
    if (err.size() > kShownBytes) text += " (last " + std::to_string(kShownBytes) + " bytes)";
    text += ":\n" + err.substr(err.size() > kShownBytes ? err.size() - kShownBytes : 0);
  }
  return text;
}

ChildResult RunInChild(const std::function<int()>& body, const ChildOptions& options) {
  return Run(options, [&] {
    int status = kCannotRun;
    try {
      status = body();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "child process: uncaught exception: %s\n", error.what());
      std::abort();
    } catch (...) {
      std::fputs("child process: uncaught exception\n", stderr);
      std::abort();
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
  });
}

ChildResult RunProgram(const std::vector<std::string>& arguments, const ChildOptions& options) {
  if (arguments.empty()) throw std::invalid_argument("RunProgram needs the program's path");
  // Built before the fork: the child may only make async-signal-safe calls.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const std::string cannot_run = "child process: cannot run " + arguments[0] + "\n";
  return Run(options, [&] {
    ::execv(argv[0], argv.data());
    WriteRaw(cannot_run);
    ::_exit(kCannotRun);
  });
}

}  // namespace kestrin::testing
