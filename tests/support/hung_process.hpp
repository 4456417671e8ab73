// A server process stopped (SIGSTOP) for as long as the object lives, so that it accepts
// connections and requests but answers none. A watchdog wakes it after `longest` at the latest,
// so that a client without timeouts is freed too and the test fails instead of hanging.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace kestrin::testing {

class HungProcess {
 public:
  HungProcess(pid_t pid, std::chrono::seconds longest) : pid_(pid) {
    EXPECT_GT(pid_, 0) << "no process to stop";
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
    // The signal is delivered to each of the process's threads in turn; one still running could
    // answer the test's request.
    for (int tries = 0; tries < 200 && pid_ > 0 && !AllThreadsStopped(pid_); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    watchdog_ = std::thread([this, longest] {
      std::unique_lock lock(mutex_);
      if (!woken_.wait_for(lock, longest, [this] { return resumed_; })) Resume(lock);
    });
  }
  ~HungProcess() { Resume(); }
  HungProcess(const HungProcess&) = delete;
  HungProcess& operator=(const HungProcess&) = delete;

  // Whether the process is still stopped (the watchdog has not woken it).
  bool stopped() {
    const std::lock_guard lock(mutex_);
    return !resumed_;
  }

 private:
  // Wakes the process now (SIGCONT) and ends the watchdog; later calls do nothing.
  void Resume() {
    {
      std::unique_lock lock(mutex_);
      Resume(lock);
    }
    woken_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
  }
  // Whether every thread of the process is in the stopped state ("T" in /proc/PID/task/*/stat).
  static bool AllThreadsStopped(pid_t pid) {
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const std::size_t after_name = line.rfind(')');
      if (after_name == std::string::npos || line.compare(after_name, 3, ") T") != 0) return false;
    }
    return !error;
  }
  void Resume(std::unique_lock<std::mutex>&) {
    if (resumed_) return;
    resumed_ = true;
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

  const pid_t pid_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool resumed_ = false;
  std::thread watchdog_;
};

}  // namespace kestrin::testing
