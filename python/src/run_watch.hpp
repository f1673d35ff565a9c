// Watches a run from the thread that runs it while the GIL is released.
//
// After a major step, at most every kPollSeconds of wall time, it takes the GIL, lets Python run its
// signal handlers (Ctrl-C raises KeyboardInterrupt there) and calls the progress callback.  An exception
// from either sets the interrupt flag, so the engine stops after the current step and finishes cleanly
// (blocks terminated, results closed); the exception is kept and raised once the run is over.
#pragma once

#include <atomic>
#include <chrono>

#include <nanobind/nanobind.h>

#include "refsim/simulation.hpp"

namespace refsim::python {

class RunWatch final : public RunObserver {
public:
    // `progress`: None or a callable progress(t, stop_time).
    RunWatch(nanobind::object progress, double stop_time);
    // Only ever called and destroyed with the GIL held (it owns Python objects).
    ~RunWatch() override = default;

    void on_step(double t) override;
    // With the GIL held: one more call of the progress callback (the final time of a run).
    void report(double t);

    const std::atomic<bool>* interrupt() const { return &stop_; }
    // The exception that stopped the run (None when none did); with the GIL held.
    nanobind::object exception() const { return exception_; }
    // A fresh start for the next call of advance_to.
    void rearm();

private:
    static constexpr double kPollSeconds = 0.02;
    void poll(double t);  // with the GIL held

    std::atomic<bool> stop_{false};
    nanobind::object progress_;
    nanobind::object exception_;
    double stop_time_;
    std::chrono::steady_clock::time_point next_poll_;
};

}  // namespace refsim::python
