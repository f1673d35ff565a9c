// Directional derivatives by central differences along the seed; see directional_derivative.hpp.

#include "directional_derivative.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "refsim/operating_point.hpp"

namespace refsim::fmu {

namespace {

// Relative to each known's magnitude. A smaller step lets rounding dominate the difference plus -
// minus, a larger one lets the curvature of the model in.
constexpr double kRelativeStep = 1e-6;

// Position of an input element among the model's Inport elements ("air", "air[1]").
int input_index(const ModelFunction& f, const Variable& v, int k) {
    const auto& names = f.input_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        // A name without an index stands for element 0 alone, so element 1 of "air" is found only
        // as "air[1]".
        if (n == v.ref && v.element + k == 0) return static_cast<int>(i);
        if (n == v.ref + "[" + std::to_string(v.element + k) + "]") return static_cast<int>(i);
    }
    throw DirectionalMisuse("'" + v.name + "' is no input of the model");
}

// The unknowns' values at the point the latest evaluation was at.
void read_unknowns(Simulation& sim, const std::vector<const Variable*>& unknowns, const std::vector<double>& z,
                   const std::vector<double>& rates, std::vector<double>* out) {
    // Outputs and locals are read from the simulation itself, not from z or rates, so this has to
    // follow directly on the f.rates call for the same point.
    out->clear();
    for (const Variable* v : unknowns) {
        for (int k = 0; k < v->count; ++k) {
            switch (v->kind) {
            case Kind::derivative: out->push_back(rates[static_cast<std::size_t>(v->state)]); break;
            case Kind::state: out->push_back(z[static_cast<std::size_t>(v->state)]); break;
            case Kind::output: out->push_back(sim.output(v->ref)[static_cast<std::size_t>(v->element + k)]); break;
            case Kind::local: out->push_back(sim.signal(v->ref)); break;
            default: throw DirectionalMisuse("'" + v->name + "' is a " + kind_name(v->kind) + ", not a calculated variable");
            }
        }
    }
}

}  // namespace

void directional_derivative(Simulation& sim, double t, const std::vector<double>& x,
                            const std::vector<const Variable*>& unknowns, const std::vector<const Variable*>& knowns,
                            const double* seed, double* sensitivity) {
    // z and u are the base point: both perturbed points start from them, and they are evaluated
    // again at the end. The importer's x overwrites the leading entries of z, so it may not be
    // longer than z.
    ModelFunction f(sim, t);
    std::vector<double> z = f.current();
    if (!x.empty()) std::copy(x.begin(), x.end(), z.begin());
    const std::vector<double> u = f.inputs();

    // Where each seed element goes, and the longest step that moves no known by more than its share.
    struct Direction {
        bool state;
        int index;
        double seed;
    };
    std::vector<Direction> directions;
    double h = std::numeric_limits<double>::infinity();
    std::size_t s = 0;
    for (const Variable* v : knowns) {
        // s counts elements across all knowns and advances for zero seeds too, which keeps it
        // aligned with the caller's flat seed array.
        for (int k = 0; k < v->count; ++k, ++s) {
            Direction d{};
            if (v->kind == Kind::state && !x.empty()) d = {true, v->state, seed[s]};
            else if (v->kind == Kind::input) d = {false, input_index(f, *v, k), seed[s]};
            else
                throw DirectionalMisuse("'" + v->name + "' cannot be a known of a directional derivative (states" +
                                        std::string(x.empty() ? " of Model Exchange" : "") + " and inputs can)");
            const double value = d.state ? z[static_cast<std::size_t>(d.index)] : u[static_cast<std::size_t>(d.index)];
            const double scale = value != 0.0 ? std::fabs(value) : 1.0;
            // The tightest known sets the common step. A value of 200 with seed 2 allows h = 1e-6
            // * 200 / 2 = 1e-4, which moves that known by 2e-4.
            if (d.seed != 0.0) h = std::min(h, kRelativeStep * scale / std::fabs(d.seed));
            directions.push_back(d);
        }
    }
    std::size_t n_out = 0;
    for (const Variable* v : unknowns) n_out += static_cast<std::size_t>(v->count);
    std::vector<double> rates, plus, minus;
    // h is still infinite when no known has a nonzero seed; dividing by it below would give no
    // usable number.
    if (!std::isfinite(h)) {  // a zero seed: a zero derivative
        std::fill(sensitivity, sensitivity + n_out, 0.0);
        return;
    }
    // Each call perturbs fresh copies of z and u, so the step to -h does not build on the one to
    // +h. A known listed twice receives both of its contributions.
    auto evaluate_at = [&](double step, std::vector<double>* values) {
        std::vector<double> zs = z, us = u;
        for (const Direction& d : directions)
            (d.state ? zs : us)[static_cast<std::size_t>(d.index)] += step * d.seed;
        f.set_inputs(us);
        if (!f.rates(zs, &rates)) throw SimulationError(f.problem());
        read_unknowns(sim, unknowns, zs, rates, values);
    };
    try {
        evaluate_at(h, &plus);
        evaluate_at(-h, &minus);
    } catch (...) {
        // The base point is evaluated again before the exception goes on. The result of f.rates is
        // ignored here so that the first error is the one reported.
        f.set_inputs(u);
        f.rates(z, &rates);
        throw;
    }
    f.set_inputs(u);
    if (!f.rates(z, &rates)) throw SimulationError(f.problem());
    // Written only after every evaluation succeeded. For y = x * x at x = 200 with seed 2 and h =
    // 1e-4, the difference 0.16 over 2e-4 gives 800 = 2 * 200 * 2.
    for (std::size_t i = 0; i < n_out; ++i) sensitivity[i] = (plus[i] - minus[i]) / (2.0 * h);
}

}  // namespace refsim::fmu
