// Where the solver must stop: logging times, breakpoints and the stop time.
//
// Logging times are computed as they come (a long run logs millions of rows): k / 10 rather than
// k * 0.1, so that decimal intervals give the decimal times.  A logging time and a breakpoint that
// coincide to rounding are one stop, at the breakpoint.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace refsim {

struct StopPoint {
    double t;
    bool breakpoint;
};

// Two times closer than this are the same time.
inline double time_tolerance(double t) { return 1e-12 * std::max(1.0, std::abs(t)); }

class Schedule {
public:
    Schedule() = default;
    // With `stop_at_logging_times` false the solver stops only at breakpoints and the stop time, and
    // the rows between its steps come from logging_times_between().
    Schedule(double stop, double interval, std::vector<double> breakpoints, bool stop_at_logging_times = true)
        : stop_(stop), h_(interval), breakpoints_(std::move(breakpoints)), stop_at_logging_(stop_at_logging_times) {
        per_second_ = h_ > 0.0 ? std::round(1.0 / h_) : 0.0;
        decimal_ = per_second_ >= 1.0 && std::abs(1.0 / h_ - per_second_) <= 1e-9 * per_second_;
    }

    StopPoint next_after(double t) const {
        StopPoint next{stop_, false};
        if (h_ > 0.0 && stop_at_logging_) next.t = std::min(stop_, output_time(first_output_after(t)));
        const auto bp = std::upper_bound(breakpoints_.begin(), breakpoints_.end(), t + time_tolerance(t));
        if (bp != breakpoints_.end() && *bp <= next.t + time_tolerance(next.t)) next = {*bp, true};
        if (stop_ - next.t <= time_tolerance(stop_)) next.t = stop_;
        return next;
    }

    // The first breakpoint after t, or the stop time.
    double next_breakpoint_after(double t) const {
        const auto bp = std::upper_bound(breakpoints_.begin(), breakpoints_.end(), t + time_tolerance(t));
        return bp == breakpoints_.end() ? stop_ : std::min(*bp, stop_);
    }

    // Whether the major step at t is logged: every step without an interval, else the steps at
    // logging times and at the stop time.
    bool logs(double t) const {
        if (h_ <= 0.0 || t >= stop_) return true;
        const double k = std::round(t / h_);
        return std::abs(output_time(static_cast<long long>(k)) - t) <= time_tolerance(t);
    }

    // The logging times in (t0, t1), ascending, passed to `log`; a logging time at t1 itself belongs to
    // the major step there.
    template <class F>
    void logging_times_between(double t0, double t1, F&& log) const {
        if (h_ <= 0.0) return;
        for (long long k = first_output_after(t0);; ++k) {
            const double t = output_time(k);
            if (t >= t1 - time_tolerance(t1) || t >= stop_) break;
            log(t);
        }
    }

private:
    double output_time(long long k) const {
        return decimal_ ? static_cast<double>(k) / per_second_ : static_cast<double>(k) * h_;
    }
    long long first_output_after(double t) const {
        long long k = static_cast<long long>(std::floor(t / h_));
        while (k > 0 && output_time(k - 1) > t + time_tolerance(t)) --k;
        while (output_time(k) <= t + time_tolerance(t)) ++k;
        return k;
    }

    double stop_ = 0.0, h_ = 0.0;
    std::vector<double> breakpoints_;
    bool stop_at_logging_ = true;
    double per_second_ = 0.0;
    bool decimal_ = false;
};

}  // namespace refsim
