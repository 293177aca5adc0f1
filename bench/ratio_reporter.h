// Console reporter that also prints, for each benchmark named "<case>/library",
// its time divided by that of "<case>/baseline", and the target it should meet.
// With repetitions, the ratio is that of the medians, followed by the range
// that each library repetition gives against the baseline's median. CPU time is
// compared, or real time for benchmarks that time themselves (UseManualTime) or
// ask for real time.
// A case may also be measured against a reference case of the same run: its
// ratio divided by the reference's ratio ("against <reference> <case> ..."),
// with a target of its own.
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
    struct Against {
        std::string reference;
        double target;
    };

    RatioReporter(std::map<std::string, double> targets, std::map<std::string, Against> against)
        : targets_(std::move(targets)), against_(std::move(against)) {}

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
        for (const auto& [name, a] : against_) {
            const std::vector<double> lib = all(name + "/library");
            const double base = median(name + "/baseline"), libMedian = median(name + "/library");
            const double ref = ratio(a.reference);
            if (libMedian <= 0 || base <= 0 || ref <= 0) continue;
            const double r = libMedian / base / ref;
            std::printf("against %s %-24s %.3f", a.reference.c_str(), name.c_str(), r);
            if (lib.size() > 1)
                std::printf(" (%.3f-%.3f)", *std::min_element(lib.begin(), lib.end()) / base / ref,
                            *std::max_element(lib.begin(), lib.end()) / base / ref);
            std::printf(" target at most %.2f%s\n", a.target, r <= a.target ? "" : "  MISSED");
        }
    }

private:
    std::vector<double> all(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? std::vector<double>{} : it->second;
    }
    // The median ratio of a case, or 0 when it did not run.
    double ratio(const std::string& name) const {
        const double base = median(name + "/baseline"), lib = median(name + "/library");
        return lib > 0 && base > 0 ? lib / base : 0;
    }
    double median(const std::string& name) const {
        if (auto it = medians_.find(name); it != medians_.end()) return it->second;
        std::vector<double> v = all(name);
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

    std::map<std::string, double> targets_;
    std::map<std::string, Against> against_;
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
};

inline int run(int argc, char** argv, std::map<std::string, double> targets,
               std::map<std::string, RatioReporter::Against> against = {}) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(targets), std::move(against));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
