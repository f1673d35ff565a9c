// Steady operating points by Newton's method and pseudo-transient continuation; see steady_state.hpp.

#include "refsim/steady_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "model_charge.hpp"
#include "refsim/dense_matrix.hpp"
#include "refsim/operating_point.hpp"
#include "port_description.hpp"
#include "refsim/simulation.hpp"

namespace refsim {

namespace {

constexpr double kJacobianStep = 1e-6;             // central-difference step, relative to each unknown's scale
constexpr double kArmijo = 1e-4;             // sufficient decrease of ||F|| along a Newton step
constexpr int kBacktracks = 14;
constexpr double kSmallestStep = 1e-15;      // a Newton step this small (scaled) cannot improve the point
constexpr double kNewtonTau = 1e12;          // a pseudo time step this long is Newton's method
constexpr double kSlowModeShare = 1e-3;     // |lambda| * stop time below this: a mode no run moves
constexpr double kPointTolerance = 1e-10;    // a full Newton step this small (scaled): the point is found
constexpr double kNearlySteady = 1e-5;       // |F| below which a stalled search looks again for slow modes
constexpr double kConservationProbe = 1e-3;  // relative move of the unknowns where conservation is judged
constexpr double kConservedRate = 1e-3;      // |dM/dt| below this share of its terms: the total is conserved

std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

double inf_norm(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

double two_norm(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

// The scaled system over the unknowns that move, with the charge equation in place of one rate.
class SteadySystem {
public:
    SteadySystem(ModelFunction& f, const SteadyOptions& o) : f_(f), o_(o) {}

    void set_up(const std::vector<double>& z0) {
        z0_ = z0;
        scale_ = scales_of(z0);
        active_.clear();
        held_.assign(z0.size(), false);
    }
    void hold(int i) { held_[static_cast<std::size_t>(i)] = true; }
    void finish_set_up() {
        active_.clear();
        for (int i = 0; i < f_.size(); ++i)
            if (!held_[static_cast<std::size_t>(i)]) active_.push_back(i);
    }
    bool held(int i) const { return held_[static_cast<std::size_t>(i)]; }
    int size() const { return static_cast<int>(active_.size()); }
    int unknown(int a) const { return active_[static_cast<std::size_t>(a)]; }  // the unknown of scaled row a
    const std::vector<double>& scale() const { return scale_; }
    const std::vector<double>& start() const { return z0_; }

    // The charge equation replaces rate row `row` (an index into the active unknowns).
    void replace_with_charge(int row, double target) {
        charge_row_ = row;
        charge_target_ = target;
    }
    bool charged() const { return charge_row_ >= 0; }
    int charge_row() const { return charge_row_; }

    // A quantity the dynamics (nearly) conserve, w . xi, is held at its starting value in place of rate
    // row `row`.
    void hold_quantity(int row, std::vector<double> weights) {
        held_rows_.push_back(row);
        weights_.push_back(std::move(weights));
        const std::vector<double> xi0 = scaled(z0_);
        double start = 0.0;
        for (std::size_t a = 0; a < xi0.size(); ++a) start += weights_.back()[a] * xi0[a];
        held_start_.push_back(start);
    }
    void release_quantities() {
        held_rows_.clear();
        weights_.clear();
        held_start_.clear();
    }
    bool replaced(int row) const {
        return row == charge_row_ || std::find(held_rows_.begin(), held_rows_.end(), row) != held_rows_.end();
    }

    // z from the scaled active unknowns and back.
    std::vector<double> point(const std::vector<double>& base, const std::vector<double>& xi) const {
        std::vector<double> z = base;
        for (int a = 0; a < size(); ++a) {
            const int i = active_[static_cast<std::size_t>(a)];
            z[static_cast<std::size_t>(i)] = xi[static_cast<std::size_t>(a)] * scale_[static_cast<std::size_t>(i)];
        }
        return z;
    }
    std::vector<double> scaled(const std::vector<double>& z) const {
        std::vector<double> xi(active_.size());
        for (int a = 0; a < size(); ++a) {
            const int i = active_[static_cast<std::size_t>(a)];
            xi[static_cast<std::size_t>(a)] = z[static_cast<std::size_t>(i)] / scale_[static_cast<std::size_t>(i)];
        }
        return xi;
    }

    // F at z over the active unknowns; false when the model cannot be evaluated there.
    bool residual(const std::vector<double>& z, std::vector<double>* F) {
        if (!f_.rates(z, &rates_)) return false;
        F->resize(active_.size());
        for (int a = 0; a < size(); ++a) {
            const std::size_t i = static_cast<std::size_t>(active_[static_cast<std::size_t>(a)]);
            (*F)[static_cast<std::size_t>(a)] = rates_[i] / scale_[i];
        }
        if (charged()) {
            const std::optional<double> m = o_.total_charge(f_.simulation());
            if (!m || !std::isfinite(*m)) return false;
            (*F)[static_cast<std::size_t>(charge_row_)] = (*m - charge_target_) / charge_target_;
        }
        const std::vector<double> xi = scaled(z);
        for (std::size_t k = 0; k < held_rows_.size(); ++k) {
            double q = 0.0;
            for (std::size_t a = 0; a < xi.size(); ++a) q += weights_[k][a] * xi[a];
            (*F)[static_cast<std::size_t>(held_rows_[k])] = q - held_start_[k];
        }
        return true;
    }
    const std::vector<double>& last_rates() const { return rates_; }

    // dF/dxi by central differences.
    bool jacobian(const std::vector<double>& z, DenseMatrix* J) {
        const int n = size();
        *J = DenseMatrix(n, n);
        std::vector<double> xi = scaled(z), Fp, Fm;
        for (int j = 0; j < n; ++j) {
            const double base = xi[static_cast<std::size_t>(j)];
            xi[static_cast<std::size_t>(j)] = base + kJacobianStep;
            if (!residual(point(z, xi), &Fp)) return false;
            xi[static_cast<std::size_t>(j)] = base - kJacobianStep;
            if (!residual(point(z, xi), &Fm)) return false;
            xi[static_cast<std::size_t>(j)] = base;
            for (int i = 0; i < n; ++i)
                (*J)(i, j) = (Fp[static_cast<std::size_t>(i)] - Fm[static_cast<std::size_t>(i)]) / (2.0 * kJacobianStep);
        }
        return true;
    }

    // Rows that follow the model's dynamics (a pseudo time step applies), not the algebraic ones.
    bool dynamic_row(int a) const {
        return !replaced(a) && !f_.is_held_value(active_[static_cast<std::size_t>(a)]);
    }
    const std::string& problem() const { return f_.problem(); }

private:
    ModelFunction& f_;
    const SteadyOptions& o_;
    std::vector<double> z0_, scale_, rates_;
    std::vector<bool> held_;
    std::vector<int> active_;
    int charge_row_ = -1;
    std::vector<int> held_rows_;
    std::vector<std::vector<double>> weights_;
    std::vector<double> held_start_;
    double charge_target_ = 0.0;
};

struct Search {
    std::vector<double> z;
    double norm = std::numeric_limits<double>::infinity();  // ||F||_inf at z
    int iterations = 0, continuation_steps = 0;
    bool converged = false;
    std::string why;  // when not converged
};

// One step (J - I/tau) d = -F (1/tau = 0: Newton), least squares when the matrix is singular.
bool step_direction(SteadySystem& s, DenseMatrix J, const std::vector<double>& F, double inv_tau,
                    std::vector<double>* d) {
    for (int a = 0; a < s.size(); ++a)
        if (s.dynamic_row(a)) J(a, a) -= inv_tau;
    std::vector<double> rhs(F.size());
    for (std::size_t i = 0; i < F.size(); ++i) rhs[i] = -F[i];
    return solve_linear(J, rhs, d) || solve_least_squares(J, rhs, d);
}

std::vector<double> moved(const SteadySystem& s, const std::vector<double>& z, const std::vector<double>& d, double alpha) {
    std::vector<double> xi = s.scaled(z);
    for (std::size_t a = 0; a < xi.size(); ++a) xi[a] += alpha * d[a];
    return s.point(z, xi);
}

// Newton's method with backtracking from `search.z`.
void newton(SteadySystem& s, const SteadyOptions& o, Search* search) {
    std::vector<double> F, F_try, d;
    if (!s.residual(search->z, &F)) {
        search->why = "the model cannot be evaluated at the starting point: " + s.problem();
        return;
    }
    DenseMatrix J;
    for (int it = 0;; ++it) {
        search->norm = inf_norm(F);
        if (search->norm <= o.tolerance) {
            search->converged = true;
            return;
        }
        if (it == o.max_iterations) {
            search->why = "Newton's method did not converge in " + std::to_string(it) + " iterations";
            return;
        }
        if (!s.jacobian(search->z, &J)) {
            search->why = "the model cannot be evaluated near the point: " + s.problem();
            return;
        }
        if (!step_direction(s, J, F, 0.0, &d)) {
            search->why = "the Jacobian cannot be solved";
            return;
        }
        if (inf_norm(d) <= kPointTolerance) {  // what is left of the rates is the evaluation's own noise
            const std::vector<double> z_last = moved(s, search->z, d, 1.0);
            if (s.residual(z_last, &F_try) && inf_norm(F_try) <= search->norm) {
                search->z = z_last;
                search->norm = inf_norm(F_try);
            }
            s.residual(search->z, &F);
            search->converged = true;
            return;
        }
        double alpha = 1.0;
        bool accepted = false;
        for (int k = 0; k < kBacktracks && !accepted; ++k, alpha /= 2.0) {
            const std::vector<double> z_try = moved(s, search->z, d, alpha);
            if (s.residual(z_try, &F_try) && two_norm(F_try) <= (1.0 - kArmijo * alpha) * two_norm(F)) {
                search->z = z_try;
                F = F_try;
                accepted = true;
            }
        }
        ++search->iterations;
        if (!accepted) {
            // At the noise floor of the model's own evaluation no step decreases ||F|| any more.
            if (inf_norm(d) < 1e3 * kSmallestStep / kJacobianStep) {
                search->converged = search->norm <= 1e3 * o.tolerance;
                if (!search->converged) search->why = "Newton's method stalled";
            } else {
                search->why = "no Newton step decreases the rates";
            }
            s.residual(search->z, &F);
            return;
        }
        if (inf_norm(d) * alpha * 2.0 < kSmallestStep) {
            search->norm = inf_norm(F);
            search->converged = search->norm <= 1e3 * o.tolerance;
            if (!search->converged) search->why = "Newton's method stalled";
            return;
        }
    }
}

// Pseudo-transient continuation from the start, then Newton once the pseudo time step is long.
void continuation(SteadySystem& s, const SteadyOptions& o, Search* search) {
    search->z = s.start();
    std::vector<double> F, F_try, d;
    if (!s.residual(search->z, &F)) {
        search->why = "the model cannot be evaluated at the starting point: " + s.problem();
        return;
    }
    DenseMatrix J;
    double tau = 0.0;
    for (int k = 0; k < o.max_continuation_steps; ++k) {
        if (inf_norm(F) <= o.tolerance) break;
        if (!s.jacobian(search->z, &J)) {
            search->why = "the model cannot be evaluated near the point: " + s.problem();
            return;
        }
        if (tau == 0.0) {  // the first step: about the fastest time constant
            double largest = 0.0;
            for (int i = 0; i < J.rows(); ++i) largest = std::max(largest, std::fabs(J(i, i)));
            tau = largest > 0.0 ? 1.0 / largest : 1.0;
        }
        ++search->continuation_steps;
        if (!step_direction(s, J, F, 1.0 / tau, &d)) {
            search->why = "the continuation step cannot be solved";
            return;
        }
        const std::vector<double> z_try = moved(s, search->z, d, 1.0);
        if (!s.residual(z_try, &F_try) || two_norm(F_try) > 2.0 * two_norm(F)) {
            tau /= 4.0;
            continue;
        }
        tau *= std::clamp(two_norm(F) / std::max(two_norm(F_try), 1e-300), 0.5, 10.0);
        search->z = z_try;
        F = F_try;
        if (tau > kNewtonTau) break;
    }
    newton(s, o, search);
}

// ---- set-up checks ----

void check_request(const Model& model, const SteadyOptions& o) {
    if (!std::isfinite(o.at) || o.at < 0.0)
        throw SteadyStateError("the time of the steady state must be zero or positive, not " + number(o.at));
    if (o.at > model.stop_time)
        throw SteadyStateError("t = " + number(o.at) + " s is past the model's stop time " + number(model.stop_time) +
                               " s: its inputs are not defined there");
    if (o.charge && (!std::isfinite(*o.charge) || *o.charge <= 0.0))
        throw SteadyStateError("the charge must be a positive mass in kg, not " + number(*o.charge));
}

// States whose rate stays exactly zero when any unknown moves: nothing sets them in this mode.
void hold_frozen_states(ModelFunction& f, SteadySystem& s, const std::vector<double>& z0) {
    Sensitivity sens;
    std::vector<double> f0;
    if (!f.rates(z0, &f0)) throw SteadyStateError("the model cannot be evaluated at its initial states: " + f.problem());
    if (!central_differences(f, z0, f.inputs(), Over::states, s.scale(), kJacobianStep, {}, &sens))
        throw SteadyStateError("the model cannot be evaluated near its initial states: " + f.problem());
    for (int i = 0; i < f.num_states(); ++i) {
        bool zero = f0[static_cast<std::size_t>(i)] == 0.0;
        for (int j = 0; zero && j < f.size(); ++j) zero = sens.rates(i, j) == 0.0;
        if (zero) s.hold(i);
    }
    s.finish_set_up();
}

// dM/dz of the total charge at z over all unknowns (kg per unit of each), or empty.
using ChargeGradient = std::function<std::vector<double>(const std::vector<double>& z)>;

// The gradient the conservation law weighs the rates with.  With the blocks' own inventories: their
// dependence on the states at the inputs the evaluation at z gives (ModelCharge::state_gradient), which a
// closed loop of conserving blocks makes orthogonal to the rates.  With a measure of the caller's: its
// total change, each unknown moved in turn.
ChargeGradient charge_gradient(ModelFunction& f, const SteadyOptions& o, const std::optional<ModelCharge>& meter) {
    if (meter)
        return [&f, &meter](const std::vector<double>& z) {
            std::vector<double> ignored, g;
            if (f.rates(z, &ignored)) g = meter->state_gradient(f.simulation(), kJacobianStep);
            if (!g.empty()) g.resize(z.size(), 0.0);  // a Memory's value holds no refrigerant of its own
            return g;
        };
    return [&f, &o](const std::vector<double>& z) {
        const std::vector<double> scale = scales_of(z);
        std::vector<double> g(z.size()), probe = z, ignored;
        for (std::size_t j = 0; j < z.size(); ++j) {
            double m[2];
            for (int side = 0; side < 2; ++side) {
                probe[j] = z[j] + (side == 0 ? 1.0 : -1.0) * kJacobianStep * scale[j];
                const std::optional<double> charge =
                    f.rates(probe, &ignored) ? o.total_charge(f.simulation()) : std::nullopt;
                if (!charge) return std::vector<double>{};
                m[side] = *charge;
            }
            probe[j] = z[j];
            g[j] = (m[0] - m[1]) / (2.0 * kJacobianStep * scale[j]);
        }
        return g;
    };
}

// Whether the blocks conserve their total charge: dM/dz . dz/dt vanishes against its terms.  It is judged
// away from the starting point (each unknown moved by kConservationProbe of itself), where the rates
// stand well above the evaluation's noise even when the start is nearly steady.  Returns the row of the
// rate equation the charge replaces (the dynamic one the conservation law weighs most), or -1.
int conserved_charge_row(SteadySystem& s, const ChargeGradient& gradient, const std::vector<double>& z0) {
    std::vector<double> xi = s.scaled(z0);
    for (std::size_t a = 0; a < xi.size(); ++a) xi[a] *= 1.0 + (a % 2 == 0 ? kConservationProbe : -kConservationProbe);
    const std::vector<double> z = s.point(z0, xi);
    std::vector<double> F;
    if (!s.residual(z, &F)) return -1;
    const std::vector<double> g = gradient(z);
    if (g.empty()) return -1;
    double rate = 0.0, terms = 0.0, largest = 0.0;
    int row = -1;
    for (int a = 0; a < s.size(); ++a) {
        const std::size_t i = static_cast<std::size_t>(s.unknown(a));
        const double weight = g[i] * s.scale()[i];  // on the scaled unknown, whose rate is F[a]
        rate += weight * F[static_cast<std::size_t>(a)];
        terms += std::fabs(weight * F[static_cast<std::size_t>(a)]);
        if (std::fabs(weight) > largest && s.dynamic_row(a)) {
            largest = std::fabs(weight);
            row = a;
        }
    }
    return terms > 0.0 && std::fabs(rate) <= kConservedRate * terms ? row : -1;
}

// The total charge of the model when its blocks conserve it: the equation it replaces is set up, and
// the charge asked for is checked against what the blocks can report.
std::optional<double> apply_charge(SteadySystem& s, const SteadyOptions& o, ModelFunction& f,
                                   const ChargeGradient& gradient, const std::vector<double>& z0, const Model& model) {
    std::optional<double> own;
    std::vector<double> ignored;
    if (o.total_charge && f.rates(z0, &ignored)) own = o.total_charge(f.simulation());
    const int row = own ? conserved_charge_row(s, gradient, z0) : -1;
    if (row < 0) {
        if (o.charge)
            throw SteadyStateError(model.where() + "a charge of " + number(*o.charge) +
                                   " kg was given, but the model's blocks do not conserve a charge (no closed loop "
                                   "of blocks that keep an inventory)");
        return std::nullopt;
    }
    const double target = o.charge ? *o.charge : *own;
    if (!(target > 0.0)) throw SteadyStateError(model.where() + "the model's own charge is " + number(target) + " kg");
    s.replace_with_charge(row, target);
    return target;
}

std::string no_steady_state(const Model& model, const SteadyOptions& o, const Search& search, ModelFunction& f) {
    std::string line = model.where() + "no steady state found at t = " + number(o.at) + " s";
    if (o.charge) line += " with a charge of " + number(*o.charge) + " kg";
    line += ": " + search.why;
    std::vector<double> rates;
    if (f.rates(search.z, &rates)) {
        const std::vector<double> scale = scales_of(search.z);
        std::size_t worst = 0;
        for (std::size_t i = 0; i < rates.size(); ++i)
            if (std::fabs(rates[i] / scale[i]) > std::fabs(rates[worst] / scale[worst])) worst = i;
        line += "; the largest rate left is d" + f.names()[worst] + "/dt = " + number(rates[worst]) + " (" +
                number(std::fabs(rates[worst] / scale[worst])) + " of its value per second)";
    }
    return line;
}

// The point found must lie inside every block's operating envelope and keep the blocks' modes.
void check_envelope_and_modes(Simulation& sim, double t) {
    EnvelopeWatch envelope(sim.diagram());
    if (envelope.check(t)) {
        const std::optional<EnvelopeViolation> v = envelope.first_violation();
        throw SteadyStateError("the steady state at t = " + number(t) + " s is outside the operating envelope of " +
                               v->block + ": " + v->meaning + " (" + v->when + ")");
    }
    std::vector<std::vector<double>> before;
    for (const DiagramBlock& b : sim.diagram().blocks())
        before.emplace_back(b.block->disc_states(), b.block->disc_states() + b.block->num_disc_states());
    sim.complete_step();
    for (std::size_t i = 0; i < before.size(); ++i) {
        const DiagramBlock& b = sim.diagram().blocks()[i];
        if (b.builtin || b.names.disc_states.empty()) continue;
        for (int k = 0; k < b.block->num_disc_states(); ++k)
            if (b.block->disc_states()[k] != before[i][static_cast<std::size_t>(k)])
                throw SteadyStateError("the steady state at t = " + number(t) + " s does not keep the mode of " + b.name +
                                       ": its update moves " + b.names.disc_states[static_cast<std::size_t>(k)] +
                                       " from " + number(before[i][static_cast<std::size_t>(k)]) + " to " +
                                       number(b.block->disc_states()[k]));
    }
}

// The model with every state's start value set from the steady state: the dialog fields the plug-ins'
// port descriptions name, the modes as they are, and each Memory block's initial value.
Model with_start_values(const Model& model, const Simulation& sim, const ModelFunction& f,
                        std::vector<StateResidual>* states) {
    Model out = model;
    const Diagram& d = const_cast<Simulation&>(sim).diagram();
    std::size_t memory_row = static_cast<std::size_t>(f.num_states());
    for (std::size_t i = 0; i < d.blocks().size(); ++i) {
        const DiagramBlock& b = d.blocks()[i];
        Json& def = out.blocks[i].definition;
        if (b.builtin) {
            // A Memory's value and a PI's integral parts both start from the block's "initial".
            StateResidual* first = nullptr;
            int w = 0;
            if (b.type == "Memory") {
                first = &(*states)[memory_row];
                w = b.block->num_disc_states();
                memory_row += static_cast<std::size_t>(w);
            } else if (b.type == "PI") {
                first = &(*states)[static_cast<std::size_t>(b.state_offset)];
                w = b.block->num_cont_states();
            }
            if (first == nullptr) continue;
            Json values = Json::array();
            for (int k = 0; k < w; ++k) {
                values.push_back(first[k].value);
                first[k].has_field = true;
            }
            def["initial"] = w == 1 ? values[0] : values;
            continue;
        }
        if (b.plugin == nullptr) continue;
        for (const InitialConditionField& field : initial_condition_fields(b.plugin->file())) {
            const std::string full = b.name + "." + field.state;
            double value = 0.0;
            StateResidual* row = nullptr;
            auto is_state = std::find(b.names.states.begin(), b.names.states.end(), full);
            auto is_mode = std::find(b.names.disc_states.begin(), b.names.disc_states.end(), full);
            if (is_state != b.names.states.end()) {
                row = &(*states)[static_cast<std::size_t>(b.state_offset + (is_state - b.names.states.begin()))];
                value = row->value;
            } else if (is_mode != b.names.disc_states.end()) {
                value = b.block->disc_states()[is_mode - b.names.disc_states.begin()];
            } else {
                throw ModelError(b.names.description_file.string() + ": \"initial_conditions\" names \"" + field.state +
                                 "\", which is no state of the block");
            }
            Json* params = def.contains("parameters") ? &def["parameters"] : nullptr;
            if (params == nullptr || !params->is_array() || field.parameter >= static_cast<int>(params->size()) ||
                !(*params)[static_cast<std::size_t>(field.parameter)].is_object())
                throw ModelError(model.where() + "block '" + b.name + "': parameter " + std::to_string(field.parameter) +
                                 " is not the structure that holds the start value of " + field.state);
            (*params)[static_cast<std::size_t>(field.parameter)][field.field] = value;
            if (row != nullptr) row->has_field = true;
        }
    }
    return out;
}

// Modes of the dynamics so slow that no run of the model moves them (a time constant beyond a thousand
// stop times; an exactly conserved quantity has none at all): their quantities stay at their starting
// values, one rate equation each giving way.  A charge already holds one of them.
// The modes are those of the Jacobian at `z` (the start, or a better point found).
int hold_slow_modes(SteadySystem& s, const Model& model, const std::vector<double>& z) {
    DenseMatrix J;
    EigenSystem e;
    if (s.size() == 0 || !s.jacobian(z, &J) || !eigen_decomposition(J, &e)) return 0;
    const double horizon = std::max(model.stop_time, 1.0);
    std::vector<int> slow;
    for (std::size_t k = 0; k < e.values.size(); ++k)
        if (std::abs(e.values[k]) * horizon < kSlowModeShare) slow.push_back(static_cast<int>(k));
    std::sort(slow.begin(), slow.end(), [&](int a, int b) { return std::abs(e.values[static_cast<std::size_t>(a)]) < std::abs(e.values[static_cast<std::size_t>(b)]); });
    if (s.charged() && !slow.empty()) slow.erase(slow.begin());
    int held = 0;
    for (int k : slow) {
        const std::vector<double>& w = e.left_real[static_cast<std::size_t>(k)];
        int row = -1;
        for (int a = 0; a < s.size(); ++a)
            if (s.dynamic_row(a) && (row < 0 || std::fabs(w[static_cast<std::size_t>(a)]) > std::fabs(w[static_cast<std::size_t>(row)])))
                row = a;
        if (row < 0) break;
        s.hold_quantity(row, w);
        ++held;
    }
    return held;
}

}  // namespace

SteadyState find_steady_state(const Model& model, const SteadyOptions& options) {
    check_request(model, options);
    RunSettings settings = settings_of(model);
    Simulation sim(model, settings, options.plugin_folders);
    if (sim.num_states() == 0)
        throw SteadyStateError(model.where() + "the model has no continuous states: there is no steady state to find");
    sim.initialize();
    if (options.at > 0.0) sim.advance_to(options.at);

    // The blocks' own inventories give the charge unless the caller brings its own measure.
    SteadyOptions o = options;
    std::optional<ModelCharge> meter;
    if (!o.total_charge) {
        meter.emplace(sim);
        if (meter->any()) o.total_charge = [&meter](Simulation& s) { return meter->total(s); };
    }
    ModelFunction f(sim, o.at);
    SteadySystem system(f, o);
    const std::vector<double> z0 = f.current();
    system.set_up(z0);
    hold_frozen_states(f, system, z0);
    SteadyState result;
    result.time = options.at;
    result.charge = apply_charge(system, o, f, charge_gradient(f, o, meter), z0, model);
    result.slow_modes_held = hold_slow_modes(system, model, z0);

    Search search;
    search.z = z0;
    newton(system, o, &search);
    if (!search.converged) {
        Search again;
        continuation(system, o, &again);
        again.iterations += search.iterations;
        search = again;
    }
    if (!search.converged && search.norm < kNearlySteady) {
        // Far from the start the slow modes differ: take them where the search ended (nearly steady),
        // still holding their quantities at the start, and let Newton finish.
        system.release_quantities();
        result.slow_modes_held = hold_slow_modes(system, model, search.z);
        Search last;
        last.z = search.z;
        last.iterations = search.iterations;
        last.continuation_steps = search.continuation_steps;
        newton(system, o, &last);
        if (last.converged) search = last;
    }
    std::vector<double> F;
    if (!search.converged || !system.residual(search.z, &F)) throw SteadyStateError(no_steady_state(model, o, search, f));
    result.iterations = search.iterations;
    result.continuation_steps = search.continuation_steps;
    result.largest_relative_rate = inf_norm(F);
    if (result.charge) result.charge = o.total_charge(sim);  // what the blocks hold at the steady state
    check_envelope_and_modes(sim, options.at);
    for (int i = 0; i < f.size(); ++i) {
        StateResidual r;
        r.name = f.names()[static_cast<std::size_t>(i)];
        r.value = search.z[static_cast<std::size_t>(i)];
        r.rate = system.last_rates()[static_cast<std::size_t>(i)];
        r.scale = system.scale()[static_cast<std::size_t>(i)];
        r.held = system.held(i);
        result.states.push_back(r);
    }
    result.model = with_start_values(model, sim, f, &result.states);
    return result;
}

namespace {

constexpr std::size_t kLineWidth = 120;  // a model file's lines: a value that fits stays on one line

// `j` on one line, with a space after each comma and colon as a model file is written by hand.
std::string one_line(const Json& j) {
    if (j.is_object()) {
        std::string out = "{";
        for (const auto& [key, v] : j.items()) out += (out.size() > 1 ? ", " : "") + Json(key).dump() + ": " + one_line(v);
        return out + "}";
    }
    if (j.is_array()) {
        std::string out = "[";
        for (const Json& e : j) out += (out.size() > 1 ? ", " : "") + one_line(e);
        return out + "]";
    }
    return j.dump();
}

// Indented by two spaces per level, on one line every object or list that fits in the line width or holds
// plain values only (a block's parameter structure, a list of numbers).
void write_model_json(const Json& j, std::size_t indent, std::size_t used, std::string& out) {
    const std::string line = one_line(j);
    bool flat = true;
    for (const Json& e : j) flat = flat && !e.is_structured();
    if (!j.is_structured() || flat || indent + used + line.size() + 1 <= kLineWidth) {
        out += line;
        return;
    }
    const std::string inner(indent + 2, ' ');
    out += j.is_object() ? "{\n" : "[\n";
    std::size_t k = 0;
    for (const auto& [key, v] : j.items()) {
        out += inner;
        std::size_t prefix = 0;
        if (j.is_object()) {
            const std::string name = Json(key).dump() + ": ";
            out += name;
            prefix = name.size();
        }
        write_model_json(v, indent + 2, prefix, out);
        out += ++k < j.size() ? ",\n" : "\n";
    }
    out += std::string(indent, ' ') + (j.is_object() ? "}" : "]");
}

}  // namespace

std::string steady_model_text(const std::string& original_text, const Model& model, const std::string& results_file) {
    Json doc = Json::parse(original_text);
    for (const BlockDefinition& b : model.blocks) doc["blocks"][b.name] = b.definition;
    if (!results_file.empty() && doc.contains("output") && doc["output"].is_object() && doc["output"].contains("file"))
        doc["output"]["file"] = results_file;
    std::string text;
    write_model_json(doc, 0, 0, text);
    return text + "\n";
}

}  // namespace refsim
