// The progress display on a fake clock: what a line says, and when lines are drawn.
#include "progress.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace kestrin::dump {
namespace {

class ProgressTest : public ::testing::Test {
 protected:
  Clock::time_point now_{};
  std::ostringstream out_;
  Progress Make(bool terminal) {
    return Progress(out_, terminal, [this] { return now_; });
  }
};

TEST_F(ProgressTest, ALineSaysDoneEstimateRateAndTimeLeft) {
  Progress progress = Make(false);
  now_ += std::chrono::seconds(4);
  progress.Update(1000, 4000);
  EXPECT_EQ(progress.Line(), " 25% 1,000 of ~4,000 rows  250 rows/s  0:12 left");
  progress.Update(5000, 4000);  // past the estimate: the estimate follows
  EXPECT_EQ(progress.Line(), "100% 5,000 of ~5,000 rows  1,250 rows/s  0:00 left");
  progress.Update(1234567, 0);  // no estimate: no share and no time left
  EXPECT_EQ(progress.Line(), "1,234,567 rows  308,641 rows/s");
}

TEST_F(ProgressTest, PlainLinesComeAtASteadyPace) {
  Progress progress = Make(false);
  progress.Update(0, 10);
  now_ += std::chrono::seconds(1);
  progress.Update(5, 10);  // too soon after the first
  now_ += Progress::kLineInterval;
  progress.Update(8, 10);
  progress.Finish("done");
  std::istringstream lines(out_.str());
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  ASSERT_EQ(seen.size(), 3u) << out_.str();
  EXPECT_TRUE(seen[0].starts_with("  0% 0 of ~10 rows")) << seen[0];
  EXPECT_TRUE(seen[1].starts_with(" 80% 8 of ~10 rows")) << seen[1];
  EXPECT_TRUE(seen[2].ends_with("  done")) << seen[2];
  EXPECT_EQ(out_.str().find('\r'), std::string::npos);
}

TEST_F(ProgressTest, ATerminalGetsABarRedrawnInPlace) {
  Progress progress = Make(true);
  progress.Update(50, 100);
  EXPECT_EQ(out_.str(), "\r[###############...............]  50% 50 of ~100 rows  0 rows/s\033[K");
  progress.Finish("cancelled");
  EXPECT_TRUE(out_.str().ends_with("  cancelled\033[K\n"));
}

}  // namespace
}  // namespace kestrin::dump
