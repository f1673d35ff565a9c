// What a front end may change of the run settings a model file gives, checked once for all of them.
//
// The program's options (--stop-time ...), the Python package's run()/sweep() keywords and an FMU's
// experiment set-up fill a RunOverrides; apply_overrides checks every field it sets and changes those
// alone.  A bad value is a ModelError with one line naming the setting as the model file's "solver" and
// "output" keys and Python's keywords do ("stop_time must be a positive number, not -1"), so every front
// end reports the same mistake with the same words.
#pragma once

#include <optional>
#include <string>

#include "refsim/simulation.hpp"

namespace refsim {

struct RunOverrides {
    std::optional<double> stop_time;        // s, positive
    std::optional<double> output_interval;  // s, 0: every major step
    std::optional<std::string> output_mode; // "interpolate" or "stop"
    std::optional<std::string> solver;      // "bdf", "dopri5", "rk4", "euler"
    std::optional<double> rel_tol, abs_tol; // positive
    std::optional<double> max_step;         // s, 0: no limit
    std::optional<double> fixed_step;       // s, positive
    std::optional<double> max_steps;        // 0: no limit
    std::optional<std::string> jacobian;    // "coloured" or "dense"
    std::optional<bool> strict;
};

// Checks the fields set (in the order of the struct) and sets them in `settings`; throws ModelError for
// the first bad one, leaving `settings` unchanged.
void apply_overrides(const RunOverrides& overrides, RunSettings* settings);

// settings_of(model) with the overrides applied.
RunSettings settings_of(const Model& model, const RunOverrides& overrides);

}  // namespace refsim
