#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Prints, after the table, ratios of the benchmarks' medians (or of their
// single runs' figures when not repeated).
class MedianRatios : public benchmark::ConsoleReporter {
public:
    explicit MedianRatios(std::function<void(const MedianRatios &)> print_ratios)
        : print_ratios(std::move(print_ratios)) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Iteration) {
                singles[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        print_ratios(*this);
    }

    // "label: numerator / denominator", when both ran.
    void ratio(const std::string &label, const std::string &numerator,
               const std::string &denominator) const {
        const double a = figure(numerator);
        const double b = figure(denominator);
        if (a > 0 && b > 0) {
            std::printf("%s: %.3f\n", label.c_str(), a / b);
        }
    }

private:
    double figure(const std::string &name) const {
        auto median = medians.find(name);
        if (median != medians.end()) {
            return median->second;
        }
        auto single = singles.find(name);
        return single != singles.end() ? single->second : 0;
    }

    std::function<void(const MedianRatios &)> print_ratios;
    std::map<std::string, double> medians;
    std::map<std::string, double> singles;
};

// Runs the registered benchmarks and then print_ratios. Without arguments,
// as medians of 9 interleaved repetitions: the machines this runs on are
// shared, and drift would otherwise land on one side of a ratio.
inline int run_with_median_ratios(int argc, char **argv,
                                  std::function<void(const MedianRatios &)> print_ratios) {
    std::vector<char *> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=9";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (argc == 1) {
        args.insert(args.end(), {repetitions, interleave, aggregates});
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    MedianRatios reporter(std::move(print_ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
