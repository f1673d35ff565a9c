// The one check of the run settings a front end changes; see refsim/run_overrides.hpp.

#include "refsim/run_overrides.hpp"

#include <cmath>
#include <cstdio>

namespace refsim {

namespace {

// Lays the optional settings a front end gives over the model's own and rejects bad values with a
// ModelError. Each number goes through check_number with its permitted range, and names are parsed
// or compared with the accepted words. All of this happens on a copy that is stored back only at
// the end, so a throw leaves the caller's settings as they were.
enum class Range { positive, zero_or_positive };

// The number as the messages show it: exact, so that the value given can be recognised.
std::string exact_text(double v) {
    // Seventeen significant digits tell any two doubles apart, so 0.1 shows as
    // 0.10000000000000001; the longest such text fits easily in 64 characters.
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// An absent value passes, since the model's setting then stands. zero_means is read only for
// ranges that admit zero, so the others pass an empty text.
void check_number(const std::optional<double>& value, const char* name, Range range, const char* zero_means) {
    if (!value) return;
    const double v = *value;
    // The finite test is needed for infinity, which would pass v > 0.0; NaN would fail either
    // comparison.
    const bool ok = std::isfinite(v) && (range == Range::positive ? v > 0.0 : v >= 0.0);
    if (ok) return;
    const std::string rule =
        range == Range::positive ? "a positive number" : std::string("zero (") + zero_means + ") or a positive number";
    throw ModelError(std::string(name) + " must be " + rule + ", not " + exact_text(v));
}

}  // namespace

void apply_overrides(const RunOverrides& o, RunSettings* settings) {
    RunSettings s = *settings;
    check_number(o.stop_time, "stop_time", Range::positive, "");
    check_number(o.output_interval, "output_interval", Range::zero_or_positive, "every step");
    if (o.output_mode && !parse_output_mode(*o.output_mode, &s.output_mode))
        throw ModelError("output_mode is " + quoted(*o.output_mode) + " (interpolate or stop)");
    if (o.solver && !parse_solver_name(*o.solver, &s.solver.type))
        throw ModelError("unknown solver " + quoted(*o.solver) + " (bdf, dopri5, rk4, euler)");
    check_number(o.rel_tol, "rel_tol", Range::positive, "");
    check_number(o.abs_tol, "abs_tol", Range::positive, "");
    check_number(o.max_step, "max_step", Range::zero_or_positive, "no limit");
    check_number(o.fixed_step, "fixed_step", Range::positive, "");
    check_number(o.max_steps, "max_steps", Range::zero_or_positive, "no limit");
    if (o.jacobian && *o.jacobian != "coloured" && *o.jacobian != "dense")
        throw ModelError("jacobian is " + quoted(*o.jacobian) + " (coloured or dense)");
    if (o.jacobian) s.solver.coloured_jacobian = *o.jacobian == "coloured";
    if (o.stop_time) s.stop_time = *o.stop_time;
    if (o.output_interval) s.output_interval = *o.output_interval;
    if (o.rel_tol) s.solver.rel_tol = *o.rel_tol;
    if (o.abs_tol) s.solver.abs_tol = *o.abs_tol;
    if (o.max_step) s.solver.max_step = *o.max_step;
    if (o.fixed_step) s.solver.fixed_step = *o.fixed_step;
    if (o.max_steps) s.solver.max_steps = *o.max_steps;
    if (o.strict) s.strict = *o.strict;
    *settings = std::move(s);
}

// Overrides come second so that they win over the model; only the values they give are checked
// here, not those taken from the model.
RunSettings settings_of(const Model& model, const RunOverrides& overrides) {
    RunSettings s = settings_of(model);
    apply_overrides(overrides, &s);
    return s;
}

}  // namespace refsim
