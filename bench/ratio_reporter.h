// Console reporter that also prints, for each benchmark named "<case>/library",
// its time divided by that of "<case>/baseline", and the target it should meet.
// With repetitions, the ratio is that of the medians, followed by the range
// that each library repetition gives against the baseline's median. CPU time is
// compared, or real time for benchmarks that time themselves (UseManualTime) or
// ask for real time.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::map<std::string, double> targets) : targets_(std::move(targets)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool real = !r.run_name.time_type.empty();  // "real_time" or "manual_time"
            const double t = real ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Iteration)
                times_[name].push_back(t);
            else if (r.aggregate_name == "median")
                medians_[name] = t;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, target] : targets_) {
            const std::vector<double> lib = all(name + "/library");
            const double base = median(name + "/baseline"), libMedian = median(name + "/library");
            if (libMedian <= 0 || base <= 0) continue;
            std::printf("ratio %-36s %.3f", name.c_str(), libMedian / base);
            if (lib.size() > 1)
                std::printf(" (%.3f-%.3f)", *std::min_element(lib.begin(), lib.end()) / base,
                            *std::max_element(lib.begin(), lib.end()) / base);
            std::printf(" target at most %.2f%s\n", target, libMedian / base <= target ? "" : "  MISSED");
        }
    }

private:
    std::vector<double> all(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? std::vector<double>{} : it->second;
    }
    double median(const std::string& name) const {
        if (auto it = medians_.find(name); it != medians_.end()) return it->second;
        std::vector<double> v = all(name);
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

    std::map<std::string, double> targets_;
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
};

inline int run(int argc, char** argv, std::map<std::string, double> targets) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(targets));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
