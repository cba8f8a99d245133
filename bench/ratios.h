// The ratios a benchmark program prints at its end, after the usual report: the time of one run
// over another's (median real time per iteration over the repetitions), or the median of a ratio a
// run computes itself (a counter). Every program runs through runWithRatios from its main:
//
//   int main(int argc, char** argv) {
//     return qxbench::runWithRatios(argc, argv, {qxbench::pair("driver / zlib", "BM_Crc", "BM_Zlib")});
//   }
//
// By default each benchmark runs 5 times, the repetitions of all benchmarks interleaved in random
// order, and the report shows the aggregates (mean, median, ...); --benchmark_repetitions=1 on the
// command line gives a quick look. A run that stopped with an error (a wrong count) makes the
// program exit with 1, after the ratios.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qxbench {

struct Ratio {
  std::string label;
  // Run names ("BM_Read/fifo:1"). Family names (no '/') pair every run of the first family with the
  // run of the second that has the same arguments, one line each.
  std::string first;
  std::string second;  // empty: the median of `counter` of the first run
  std::string counter;
  double per = 1;      // the time ratio is divided by this (runs of different sizes, per item)
};

// Runs first and then second in each iteration, each timed on the thread's CPU clock (other load on
// the machine does not count), and reports the mean of first's time minus second's per iteration,
// in nanoseconds, as the counter name.
template <class First, class Second>
void timeDifference(benchmark::State& state, const char* name, First first, Second second) {
  const auto now = [] {
    timespec clock;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &clock);
    return static_cast<int64_t>(clock.tv_sec) * 1000000000 + static_cast<int64_t>(clock.tv_nsec);
  };
  int64_t firstTotal = 0;
  int64_t secondTotal = 0;
  for (auto _ : state) {
    const int64_t start = now();
    benchmark::DoNotOptimize(first());
    const int64_t middle = now();
    benchmark::DoNotOptimize(second());
    const int64_t end = now();
    firstTotal += middle - start;
    secondTotal += end - middle;
  }
  state.counters[name] = static_cast<double>(firstTotal - secondTotal) / static_cast<double>(state.iterations());
}

inline Ratio pair(std::string label, std::string first, std::string second, double per = 1) {
  return Ratio{std::move(label), std::move(first), std::move(second), "", per};
}
inline Ratio counter(std::string label, std::string run, std::string name) {
  return Ratio{std::move(label), std::move(run), "", std::move(name), 1};
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
  // In colour only on a terminal.
  explicit RatioReporter(std::vector<Ratio> ratios)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), ratios_(std::move(ratios)) {}

  // Keeps every repetition for the medians; shows the aggregates alone where there are repetitions.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      repetitions_ = std::max<int64_t>(repetitions_, run.repetitions);
      if (run.error_occurred) failed_ = true;
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1 || run.error_occurred) shown.push_back(run);
      if (run.run_type == Run::RT_Aggregate || run.error_occurred) continue;
      Samples& samples = samples_[run.run_name.str()];
      samples.order = {run.family_index, run.per_family_instance_index};
      samples.seconds.push_back(run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
      for (const auto& [counter, value] : run.counters) samples.counters[counter].push_back(value.value);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (repetitions_ > 1) {
      std::printf("\nratios (medians over %lld repetitions; times: first over second)\n",
                  static_cast<long long>(repetitions_));
    } else {
      std::printf("\nratios (one repetition; times: first over second)\n");
    }
    for (const Ratio& ratio : ratios_) {
      if (!ratio.counter.empty()) {
        print(ratio.label, counterOf(ratio.first, ratio.counter));
        continue;
      }
      bool family = false;
      if (ratio.first.find('/') == std::string::npos) {
        // Every run of the first family whose arguments the second family also ran, in the order
        // they were registered.
        std::vector<std::pair<std::pair<int64_t, int64_t>, std::string>> members;
        for (const auto& [name, samples] : samples_) {
          if (name.compare(0, ratio.first.size() + 1, ratio.first + "/") == 0) members.push_back({samples.order, name});
        }
        std::sort(members.begin(), members.end());
        for (const auto& [order, name] : members) {
          const std::string arguments = name.substr(ratio.first.size());
          family = true;
          print(ratio.label + " [" + arguments.substr(1) + "]",
                timeRatio(name, ratio.second + arguments, ratio.per));
        }
      }
      if (!family) print(ratio.label, timeRatio(ratio.first, ratio.second, ratio.per));
    }
  }

  bool failed() const { return failed_; }

private:
  struct Samples {
    std::pair<int64_t, int64_t> order;  // family, instance: the order of registration
    std::vector<double> seconds;
    std::map<std::string, std::vector<double>> counters;
  };

  static double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }
  // -1 when the run did not run (filtered out, or stopped with an error).
  double secondsOf(const std::string& name) const {
    const auto it = samples_.find(name);
    return it == samples_.end() ? -1 : median(it->second.seconds);
  }
  double counterOf(const std::string& name, const std::string& counter) const {
    const auto it = samples_.find(name);
    if (it == samples_.end()) return -1;
    const auto values = it->second.counters.find(counter);
    return values == it->second.counters.end() ? -1 : median(values->second);
  }
  double timeRatio(const std::string& first, const std::string& second, double per) const {
    const double a = secondsOf(first);
    const double b = secondsOf(second);
    return a < 0 || b <= 0 ? -1 : a / b / per;
  }
  static void print(const std::string& label, double value) {
    if (value < 0) {
      std::printf("  %-64s %10s\n", label.c_str(), "not run");
    } else {
      std::printf("  %-64s %10.4g\n", label.c_str(), value);
    }
  }

  std::vector<Ratio> ratios_;
  std::map<std::string, Samples> samples_;
  int64_t repetitions_ = 1;
  bool failed_ = false;
};

// Runs the program's benchmarks, then prints the ratios. Returns main's exit code.
inline int runWithRatios(int argc, char** argv, std::vector<Ratio> ratios) {
  // Repetitions of different benchmarks interleave in random order, so that a change of the
  // machine's load during the run moves both sides of a ratio alike.
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> arguments{argv[0], repetitions, interleaving};
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}

} // namespace qxbench
