// Linear models at an operating point by central differences; see linearize.hpp.

#include "refsim/linearize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model_charge.hpp"
#include "refsim/operating_point.hpp"
#include "refsim/simulation.hpp"

namespace refsim {

namespace {

// Builds the matrices A, B, C and D of a linear model around one operating point and explains the
// zero eigenvalues of A. linearize picks the point, either a steady state it searches for or the
// state the simulation reaches at a given time, then takes the sensitivities of rates and signals
// to states and inputs. Memory values are eliminated from these, so the matrices refer to the
// continuous states alone. analyse runs last because it reads A, x0 and the state names, together
// with a charge gradient for which the model is evaluated once more at the point.
constexpr double kZeroShare = 1e-3;  // |lambda| * stop time below this: a zero eigenvalue

// Outports win; without any, the outputs of the plug-in blocks are taken. An outport y of width 2
// gives y[0] and y[1], one of width 1 just y.
std::vector<std::string> default_outputs(Simulation& sim) {
    std::vector<std::string> names;
    for (const OutportInfo& o : sim.outports())
        for (int k = 0; k < o.width; ++k) names.push_back(o.width == 1 ? o.name : o.name + "[" + std::to_string(k) + "]");
    if (!names.empty()) return names;
    for (const DiagramBlock& b : sim.diagram().blocks()) {
        if (b.builtin) continue;
        for (int p = 0; p < static_cast<int>(b.names.outputs.size()); ++p) {
            if (p == b.names.states_on_output || p == b.names.derivatives_on_output || p == b.names.disc_states_on_output)
                continue;
            for (const std::string& n : b.names.outputs[static_cast<std::size_t>(p)]) names.push_back(n);
        }
    }
    return names;
}

// A left eigenvector over relative changes of the states, largest weight first and scaled to 1.
std::string weights_text(const std::vector<double>& w, const std::vector<std::string>& names) {
    std::vector<std::pair<double, std::string>> terms;
    double largest = 0.0;
    for (double v : w) largest = std::max(largest, std::fabs(v));
    // With weights 2, -4 and 0.001 the largest magnitude is 4: the first two become 0.5 and -1,
    // and the third is below 0.004 and is dropped. Dividing by a magnitude keeps the signs.
    for (std::size_t i = 0; i < w.size(); ++i)
        if (std::fabs(w[i]) >= 1e-3 * largest) terms.push_back({w[i] / largest, names[i]});
    std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return std::fabs(a.first) > std::fabs(b.first); });
    std::string text;
    for (const auto& [c, name] : terms) {
        char coefficient[32];
        std::snprintf(coefficient, sizeof coefficient, "%.3g", c);
        text += (text.empty() ? "" : ", ") + name + " " + coefficient;
    }
    return text;
}

// Whether a left eigenvector (over the moving states, scaled) is the gradient of the charge.
bool is_charge(const std::vector<double>& w, const std::vector<double>& gradient, const std::vector<int>& moving,
               const std::vector<double>& scale) {
    // Without a gradient the mode is still reported, but as an unnamed conserved quantity.
    if (gradient.empty()) return false;
    double dot = 0.0, ww = 0.0, gg = 0.0;
    for (std::size_t a = 0; a < moving.size(); ++a) {
        // w belongs to the scaled matrix, so the gradient needs the same factor: a state of 500
        // with dM/dx = 0.002 weighs 1. gradient is indexed by model state, w and scale by position
        // in moving.
        const double g = gradient[static_cast<std::size_t>(moving[a])] * scale[a];
        dot += w[a] * g;
        ww += w[a] * w[a];
        gg += g * g;
    }
    // The cosine between the two vectors, in magnitude because the sign of an eigenvector is
    // arbitrary; 0.99 allows about 8 degrees for the error of the differences. A zero vector has
    // no direction and never matches.
    return ww > 0.0 && gg > 0.0 && std::fabs(dot) >= 0.99 * std::sqrt(ww * gg);
}

// dM/dx of the blocks' charge at their inputs at z (ModelCharge::state_gradient: the left null vector of A
// when the blocks conserve it); empty without blocks that keep an inventory.
std::vector<double> charge_gradient(ModelFunction& f, const std::vector<double>& z, double relative_step) {
    ModelCharge meter(f.simulation());
    std::vector<double> ignored;
    // rates is called for its effect, not its result: it puts the blocks back at z after the
    // differences have moved them, and state_gradient starts from the states the blocks hold.
    if (!meter.any() || !f.rates(z, &ignored)) return {};
    return meter.state_gradient(f.simulation(), relative_step);
}

// Eigenvalues of A and what its zero ones mean: held states first, then conserved quantities.
void analyse(LinearModel* lin, double horizon, const std::vector<double>& charge_gradient) {
    const int n = lin->A.rows();
    std::vector<int> moving;
    for (int i = 0; i < n; ++i) {
        // The comparison with zero is exact: a rate that does not change at all gives differences
        // of exactly 0. Such states are set aside, since a zero row would only add a trivial zero
        // eigenvalue to the decomposition.
        bool zero_row = true;
        for (int j = 0; j < n && zero_row; ++j) zero_row = lin->A(i, j) == 0.0;
        if (zero_row) lin->zero_modes.push_back({0.0, lin->states[static_cast<std::size_t>(i)] + " has no rate in this mode"});
        else moving.push_back(i);
    }
    const int m = static_cast<int>(moving.size());
    DenseMatrix Am(m, m);
    std::vector<double> scale;
    std::vector<std::string> names;
    for (int a = 0; a < m; ++a) {
        // A state at 0 has no relative change, so it is weighed by its absolute change with a
        // scale of 1.
        scale.push_back(lin->x0[static_cast<std::size_t>(moving[static_cast<std::size_t>(a)])] != 0.0
                            ? std::fabs(lin->x0[static_cast<std::size_t>(moving[static_cast<std::size_t>(a)])])
                            : 1.0);
        names.push_back(lin->states[static_cast<std::size_t>(moving[static_cast<std::size_t>(a)])]);
    }
    // Scaled, so that the left eigenvectors weigh relative changes of the states.
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b)
            Am(a, b) = lin->A(moving[static_cast<std::size_t>(a)], moving[static_cast<std::size_t>(b)]) *
                       scale[static_cast<std::size_t>(b)] / scale[static_cast<std::size_t>(a)];
    EigenSystem e;
    if (m > 0 && !eigen_decomposition(Am, &e)) throw SimulationError("the eigenvalues of A cannot be computed");
    lin->eigenvalues = e.values;
    for (std::size_t k = 0; k < e.values.size(); ++k) {
        // With a horizon of 1000 s a real eigenvalue counts as zero below 1e-6 per second: over
        // the whole run it would change its mode by less than a thousandth. Complex pairs are
        // passed over.
        if (!(std::abs(e.values[k]) * horizon < kZeroShare && e.values[k].imag() == 0.0)) continue;
        const std::string weights = "(weights on the states' relative changes: " + weights_text(e.left_real[k], names) + ")";
        lin->zero_modes.push_back({e.values[k], is_charge(e.left_real[k], charge_gradient, moving, scale)
                                                    ? "the refrigerant charge, conserved " + weights
                                                    : "a conserved quantity " + weights});
    }
    // Each held state contributes one eigenvalue that is exactly zero, so the list has n entries
    // again. They come after those of the moving states, not in state order.
    for (int i = 0; i < n - m; ++i) lin->eigenvalues.push_back(0.0);
}

}  // namespace

LinearModel linearize(const Model& model, const LinearizeOptions& options) {
    LinearModel lin;
    Model at_point = model;
    // Without options.at the time comes from the steady options, and the range check below does
    // not apply to it.
    double t = options.at.value_or(options.steady.at);
    std::vector<double> steady_point;  // a state without a start-value field is not in the steady model
    if (!options.at) {
        SteadyOptions so = options.steady;
        if (so.plugin_folders.empty()) so.plugin_folders = options.plugin_folders;
        const SteadyState s = find_steady_state(model, so);
        at_point = s.model;
        for (const StateResidual& r : s.states) steady_point.push_back(r.value);
        lin.at_steady_state = true;
    } else if (!std::isfinite(t) || t < 0.0 || t > model.stop_time) {
        throw SteadyStateError("t = " + std::to_string(t) + " s is outside the model's time span [0, " +
                               std::to_string(model.stop_time) + "] s");
    }
    Simulation sim(at_point, settings_of(at_point), options.plugin_folders);
    if (sim.num_states() == 0) throw SteadyStateError(model.where() + "the model has no continuous states to linearise");
    sim.initialize();
    if (t > 0.0) sim.advance_to(t);
    lin.time = t;

    ModelFunction f(sim, t);
    const int n = f.num_states();
    // z holds the n continuous states first and the Memory values after them. A steady point
    // replaces what the simulation holds after initialize and advance_to.
    const std::vector<double> z = steady_point.empty() ? f.current() : steady_point, u = f.inputs();
    lin.outputs = options.outputs.empty() ? default_outputs(sim) : options.outputs;
    lin.states.assign(f.names().begin(), f.names().begin() + n);
    lin.inputs = f.input_names();
    lin.x0.assign(z.begin(), z.begin() + n);
    lin.u0 = u;
    std::vector<double> rates;
    // signals takes no point of its own, so this evaluation at z has to come before y0 is read.
    if (!f.rates(z, &rates)) throw SimulationError("the model cannot be evaluated at the point: " + f.problem());
    lin.y0 = f.signals(lin.outputs);  // throws ModelError for an unknown name

    Sensitivity over_z, over_u;
    if (!central_differences(f, z, u, Over::states, scales_of(z), options.relative_step, lin.outputs, &over_z) ||
        !central_differences(f, z, u, Over::inputs, scales_of(u), options.relative_step, lin.outputs, &over_u))
        throw SimulationError("the model cannot be evaluated near the point: " + f.problem());

    // States' rows of the rate Jacobians, then the outputs, each with the Memory values eliminated.
    auto reduce = [&](const DenseMatrix& rows_of, const DenseMatrix& columns_of, int rows, int cols, bool output_rows) {
        // Memory values m satisfy R(x, m, u) = 0, the rows of the rates from n on. Solving Rmm * s
        // = -Rx gives s = dm/dx, and each entry gains its sensitivity to m times s. With Fx = -2,
        // Fm = 0.5, Rmm = -1 and Rx = 0.4, s is 0.4 and the entry becomes -1.8.
        const int held = f.size() - n;
        DenseMatrix out(rows, cols);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) out(i, j) = rows_of(i, j);
        if (held == 0) return out;
        DenseMatrix Rmm(held, held);
        for (int i = 0; i < held; ++i)
            for (int j = 0; j < held; ++j) Rmm(i, j) = over_z.rates(n + i, n + j);
        for (int j = 0; j < cols; ++j) {
            std::vector<double> rhs(static_cast<std::size_t>(held)), s;
            for (int i = 0; i < held; ++i) rhs[static_cast<std::size_t>(i)] = -columns_of(n + i, j);
            if (!solve_linear(Rmm, rhs, &s))
                throw SimulationError("the Memory blocks' values do not follow from the states (a Memory loop of unit gain)");
            for (int i = 0; i < rows; ++i)
                for (int k = 0; k < held; ++k)
                    out(i, j) += (output_rows ? over_z.signals(i, n + k) : over_z.rates(i, n + k)) * s[static_cast<std::size_t>(k)];
        }
        return out;
    };
    const int p = static_cast<int>(lin.outputs.size()), m = static_cast<int>(u.size());
    // The first argument gives the rows to be corrected, the second the columns of the Memory
    // residuals for the same variables: over_z for A and C, over_u for B and D.
    lin.A = reduce(over_z.rates, over_z.rates, n, n, false);
    lin.B = reduce(over_u.rates, over_u.rates, n, m, false);
    lin.C = reduce(over_z.signals, over_z.rates, p, n, true);
    lin.D = reduce(over_u.signals, over_u.rates, p, m, true);
    // The horizon is at least 1 s, so that a very short run does not make moderately slow modes
    // count as zero.
    analyse(&lin, std::max(model.stop_time, 1.0), charge_gradient(f, z, options.relative_step));
    return lin;
}

}  // namespace refsim
