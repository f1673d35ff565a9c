// The progress bar of a run on a terminal: simulated time, wall time and the estimated rest, redrawn at
// most ten times a second on stderr.
#pragma once

#include <chrono>

#include "refsim/simulation.hpp"

namespace refsim {

class ProgressBar : public RunObserver {
public:
    explicit ProgressBar(double stop_time);
    ~ProgressBar() override { clear(); }
    void on_step(double t) override;
    // Removes the bar (before the summary is printed).
    void clear();

private:
    double stop_;
    std::chrono::steady_clock::time_point start_, last_;
    bool drawn_ = false;
};

}  // namespace refsim
