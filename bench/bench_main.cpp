// kestrin-bench: the library's hot paths beside the raw client library on the same data. Needs the
// server named by the KESTRIN_TEST_* variables; see the README.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_table.hpp"

namespace {

// Reports as the console reporter does, and keeps each benchmark's mean real time for the
// summary's comparisons.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const double milliseconds = run.GetAdjustedRealTime() *
                                  benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                                  benchmark::GetTimeUnitMultiplier(run.time_unit);
      kestrin::bench::RecordFigure(run.run_name.function_name, milliseconds);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  kestrin::bench::PrintSummary();
  return 0;
}
