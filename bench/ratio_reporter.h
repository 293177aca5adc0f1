// Console reporter that also prints, for each benchmark named "<case>/library",
// its time divided by that of "<case>/baseline", and the target it should meet.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::map<std::string, double> targets) : targets_(std::move(targets)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                times_[r.run_name.function_name] = r.GetAdjustedCPUTime();
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, target] : targets_) {
            double lib = times_[name + "/library"], base = times_[name + "/baseline"];
            if (lib <= 0 || base <= 0) continue;
            std::printf("ratio %-28s %.3f (target at most %.2f)\n", name.c_str(), lib / base, target);
        }
    }

private:
    std::map<std::string, double> targets_;
    std::map<std::string, double> times_;
};

inline int run(int argc, char** argv, std::map<std::string, double> targets) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(targets));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
