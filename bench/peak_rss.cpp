// kestrin-peak-rss REPORT PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM as a child of this small process and writes the child's own peak resident set (in
// kilobytes) and its user and system time (in microseconds) to the file REPORT, one line:
// "<peak KB> <user us> <system us>". Exits with PROGRAM's status (127 when it cannot be run).
//
// Linux counts in a process's peak resident set the pages of the process it was forked from,
// before its exec: a tool started straight from a benchmark that holds hundreds of megabytes
// reports them as its own. Started from this process instead, whose few megabytes are all it can
// inherit, the tool's figure is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

long long Microseconds(const timeval& time) {
  return static_cast<long long>(time.tv_sec) * 1000000 + time.tv_usec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: kestrin-peak-rss REPORT PROGRAM [ARGUMENTS...]\n", stderr);
    return 2;
  }
  const pid_t child = ::fork();
  if (child < 0) return 127;
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 127;
  std::fprintf(report, "%ld %lld %lld\n", usage.ru_maxrss, Microseconds(usage.ru_utime),
               Microseconds(usage.ru_stime));
  if (std::fclose(report) != 0) return 127;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
