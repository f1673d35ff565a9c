// What a run reports beyond its results: the watched signals (failure sentinels and modes) as they
// develop, and the one-line summary and notes at the end.
#pragma once

#include <string>
#include <vector>

namespace refsim {

struct RunResult;

// A watched output element during a run.
struct Watch {
    int block = -1;
    const double* value = nullptr;
    std::string signal, meaning;
    bool is_mode = false;
    double sentinel = -1.0;
    long count = 0;  // steps at the sentinel, or mode switches
    double first_time = 0.0;
    double last_value = 0.0;
    struct Switch {
        double t, from, to;
    };
    std::vector<Switch> switches;  // the first few mode switches
};

// Numbers as the messages show them: "%.6g", and nan, inf, -inf.
std::string number_text(double x, int digits = 6);
// Times as the messages show them ("%.10g").
std::string time_text(double t);

// "t = 300 s reached: 306 steps, ...; bdf <solver statistics>; wall 8.46 s"
std::string summary_line(const RunResult& result, const std::string& solver, const std::string& solver_statistics,
                         double wall_seconds);
// One line per watch that fired: "cond.mode switched 2 times, at t = 42 (1->2), 89 (2->1)",
// "cond.L1_used = -1 (the superheated-length fit failed) at 3 steps, first at t = 0".
std::vector<std::string> watch_notes(const std::vector<Watch>& watches);

}  // namespace refsim
