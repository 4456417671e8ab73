// The progress display of kestrin-dump: a bar redrawn in place on a terminal, plain lines at a
// steady pace otherwise, both on one output stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace kestrin::dump {

using Clock = std::chrono::steady_clock;

class Progress {
 public:
  // `now` is the clock (replaceable for tests); `terminal` chooses the bar over plain lines.
  Progress(std::ostream& out, bool terminal, std::function<Clock::time_point()> now = Clock::now);

  // The work has reached `done` of about `estimated` rows (0 when unknown). Draws when due: on a
  // terminal at most ten times a second, otherwise one line every `kLineInterval`.
  void Update(std::uint64_t done, std::uint64_t estimated);
  // Draws the last state at once and ends the line, with `outcome` ("done", "cancelled", ...).
  void Finish(const std::string& outcome);

  // One display line: "  45% 123,456 of ~270,000 rows  12,345 rows/s  0:11 left", with a bar in
  // front on a terminal. Without an estimate the share and the time left are left out.
  std::string Line() const;

  static constexpr std::chrono::seconds kLineInterval{2};

 private:
  std::ostream& out_;
  bool terminal_;
  std::function<Clock::time_point()> now_;
  Clock::time_point start_;
  Clock::time_point last_drawn_{};
  bool drawn_ = false;
  std::uint64_t done_ = 0;
  std::uint64_t estimated_ = 0;
};

// 1234567 as "1,234,567".
std::string Grouped(std::uint64_t number);

}  // namespace kestrin::dump
