// The run's one-line summary and its notes on sentinels and mode switches.

#include "refsim/run_summary.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "refsim/simulation.hpp"

namespace refsim {

namespace {
// Turns the counters of a run and its watches into text for people to read. number_text is the
// base: time_text calls it with more digits, and the summary and the notes format their values
// through both. Parts of the summary that would report nothing, such as algebraic loops or located
// switches, are left out.
constexpr std::size_t kListedSwitches = 12;
}

// NaN and the infinities are handled before snprintf, whose spelling of them differs between
// platforms.
std::string number_text(double x, int digits) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, x);
    return buf;
}

// Ten significant digits keep a time such as 12345.6789 whole, where six would show 12345.7.
std::string time_text(double t) { return number_text(t, 10); }

std::string summary_line(const RunResult& r, const std::string& solver, const std::string& solver_statistics,
                         double wall_seconds) {
    std::ostringstream os;
    // ok is tested first, then interrupted; what remains is a run that ended early for another
    // reason, such as an error.
    if (r.ok)
        os << "t = " << time_text(r.end_time) << " s reached";
    else if (r.interrupted)
        os << "interrupted at t = " << time_text(r.end_time) << " s";
    else
        os << "stopped at t = " << time_text(r.end_time) << " s";
    os << ": " << r.major_steps << " steps, " << r.restarts << " restarts, " << r.output_passes << " output and "
       << r.derivative_passes << " derivative passes, " << r.rows << " rows logged";
    if (r.loop_evaluations > 0)
        os << ", " << r.loop_evaluations << " evaluations of algebraic loops (" << r.loop_jacobians << " Jacobian"
           << (r.loop_jacobians == 1 ? "" : "s") << ")";
    if (r.located_switches > 0)
        os << ", " << r.located_switches << " switch" << (r.located_switches == 1 ? "" : "es") << " located in "
           << r.search_passes << " search passes";
    os << "; " << solver;
    if (!solver_statistics.empty()) os << " " << solver_statistics;
    os << "; wall " << number_text(wall_seconds, 3) << " s";  // short runs: more than one decimal
    return os.str();
}

std::vector<std::string> watch_notes(const std::vector<Watch>& watches) {
    std::vector<std::string> notes;
    for (const Watch& w : watches) {
        // A watch that never fired gives no note, so an uneventful run returns an empty list.
        if (w.count == 0) continue;
        std::ostringstream n;
        if (w.is_mode) {
            n << w.signal << " switched " << w.count << " time" << (w.count == 1 ? "" : "s") << ", at t = ";
            for (std::size_t i = 0; i < w.switches.size() && i < kListedSwitches; ++i)
                n << (i ? ", " : "") << time_text(w.switches[i].t) << " (" << number_text(w.switches[i].from) << "->"
                  << number_text(w.switches[i].to) << ")";
            // count covers every switch but the list holds only those kept: 30 switches with 12
            // stored end in ", ...", while 5 with 5 stored do not.
            if (static_cast<std::size_t>(w.count) > std::min(w.switches.size(), kListedSwitches)) n << ", ...";
        } else {
            // Here count is the number of steps at which the sentinel held, not how many times it
            // appeared: one failure lasting 40 steps reads as 40.
            n << w.signal << " = " << number_text(w.sentinel) << " (" << w.meaning << ") at " << w.count << " step"
              << (w.count == 1 ? "" : "s") << ", first at t = " << time_text(w.first_time);
        }
        notes.push_back(n.str());
    }
    return notes;
}

}  // namespace refsim
