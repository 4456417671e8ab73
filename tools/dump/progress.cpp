/*
 * Turns a row count and an estimate into a throttled status line. Update stores both figures on
 * every call but draws only when the interval has passed; Finish draws without that check, so
 * figures held back still reach the last line. Both take their text from Line, which works out
 * rate, share and time left from the stored figures and the clock.
 */
#include "progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace kestrin::dump {

namespace {

constexpr int kBarWidth = 30;
constexpr std::chrono::milliseconds kRedrawInterval{100};

// Rounds before splitting, so 59.6 gives "1:00" rather than "0:60"; 3725 gives "1:02:05".
std::string Duration(double seconds) {
  const long long total = std::llround(seconds);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

}  // namespace

std::string Grouped(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    // A comma goes in where the digits left are a multiple of three: for 1234567 at k = 1 and k =
    // 4. Testing k > 0 keeps 123456 from starting with one.
    if (k > 0 && (digits.size() - k) % 3 == 0) grouped += ',';
    grouped += digits[k];
  }
  return grouped;
}

// start_ calls now_, so now_ must stay declared before it in the class: members are initialised in
// declaration order.
Progress::Progress(std::ostream& out, bool terminal, std::function<Clock::time_point()> now)
    : out_(out), terminal_(terminal), now_(std::move(now)), start_(now_()) {}

std::string Progress::Line() const {
  const double elapsed = std::chrono::duration<double>(now_() - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
  // An estimate is only an estimate: the work may pass it.
  const std::uint64_t estimated = estimated_ > 0 ? std::max(estimated_, done_) : 0;
  // With the estimate raised to at least done_, share stays within 1, the bar's remainder cannot
  // go negative and the unsigned subtraction for the time left cannot wrap.
  const double share =
      estimated > 0 ? static_cast<double>(done_) / static_cast<double>(estimated) : 0;

  // Appended piece by piece: GCC 12 at -O3 warns wrongly on prepending to a string.
  std::string line;
  if (terminal_) {
    const int filled = estimated > 0 ? static_cast<int>(share * kBarWidth) : 0;
    line += '[';
    line.append(filled, '#');
    line.append(kBarWidth - filled, '.');
    line += "] ";
  }
  if (estimated > 0) {
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%% ", static_cast<int>(share * 100));
    line += percent;
  }
  line += Grouped(done_);
  if (estimated > 0) {
    line += " of ~";
    line += Grouped(estimated);
  }
  line += " rows  ";
  line += Grouped(static_cast<std::uint64_t>(rate));
  line += " rows/s";
  if (estimated > 0 && rate > 0) {
    line += "  ";
    line += Duration(static_cast<double>(estimated - done_) / rate);
    line += " left";
  }
  return line;
}

void Progress::Update(std::uint64_t done, std::uint64_t estimated) {
  done_ = done;
  estimated_ = estimated;
  const Clock::time_point now = now_();
  const auto interval = terminal_ ? std::chrono::duration_cast<Clock::duration>(kRedrawInterval)
                                  : std::chrono::duration_cast<Clock::duration>(kLineInterval);
  // drawn_ lets the first call through, as last_drawn_ holds no real time yet.
  if (drawn_ && now - last_drawn_ < interval) return;
  drawn_ = true;
  last_drawn_ = now;
  if (terminal_) {
    out_ << '\r' << Line() << "\033[K" << std::flush;  // clears what a longer line left
  } else {
    out_ << Line() << '\n' << std::flush;
  }
}

void Progress::Finish(const std::string& outcome) {
  if (terminal_) out_ << '\r';
  out_ << Line() << "  " << outcome;
  if (terminal_) out_ << "\033[K";
  out_ << '\n' << std::flush;
}

}  // namespace kestrin::dump
