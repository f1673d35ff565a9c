// The model as a function of its states at a fixed time; see operating_point.hpp.

#include "refsim/operating_point.hpp"

#include <cmath>
#include <exception>

namespace refsim {

namespace {

// A single element keeps the bare block name; with width 3, a block M gives M[0], M[1] and M[2].
std::string element_name(const std::string& block, int width, int k) {
    return width == 1 ? block : block + "[" + std::to_string(k) + "]";
}

}  // namespace

// The unknown vector z is laid out here: the continuous states first, then one entry per element
// held by a Memory block. held_ and inputs_ keep pointers into the blocks' own storage, so the
// simulation must outlive this object.
ModelFunction::ModelFunction(Simulation& sim, double t) : sim_(sim), t_(t), num_states_(sim.num_states()) {
    Diagram& d = sim.diagram();
    for (const DiagramBlock& b : d.blocks())
        for (const std::string& name : b.names.states) names_.push_back(name);
    // The exact length matters: Memory names are appended next, so names_[num_states_ + i] belongs
    // to held_[i].
    names_.resize(static_cast<std::size_t>(num_states_));  // the state names, in state-vector order
    for (DiagramBlock& b : d.blocks()) {
        if (!b.builtin) continue;
        host::BlockInstance& bi = *b.block;
        if (b.type == "Memory") {
            for (int k = 0; k < bi.num_disc_states(); ++k) {
                names_.push_back(element_name(b.name, bi.num_disc_states(), k));
                held_.push_back({&bi.disc_states()[k], bi.input_source(0, k)});
            }
        } else if (b.type == "Inport") {
            for (int k = 0; k < bi.num_disc_states(); ++k) {
                input_names_.push_back(element_name(b.name, bi.num_disc_states(), k));
                inputs_.push_back(&bi.disc_states()[k]);
            }
        }
    }
    x_.resize(static_cast<std::size_t>(num_states_));
    dxdt_.resize(x_.size());
}

std::vector<double> ModelFunction::current() const {
    std::vector<double> z(static_cast<std::size_t>(size()));
    sim_.get_states(z.data());
    for (std::size_t i = 0; i < held_.size(); ++i) z[static_cast<std::size_t>(num_states_) + i] = *held_[i].value;
    return z;
}

// Gives dx/dt for the continuous states and input minus held value for the Memory elements, so f
// is zero at a steady state. The simulation keeps the time, states and held values written here.
// On false, problem_ has the reason and f is not a usable result.
bool ModelFunction::rates(const std::vector<double>& z, std::vector<double>* f) {
    f->assign(z.size(), 0.0);
    // Held values go in before the evaluation, so that the derivatives and the Memory inputs read
    // afterwards belong to this z.
    for (std::size_t i = 0; i < held_.size(); ++i) *held_[i].value = z[static_cast<std::size_t>(num_states_) + i];
    std::copy(z.begin(), z.begin() + num_states_, x_.begin());
    try {
        sim_.set_time_and_states(t_, x_.data());
        if (!sim_.evaluate_derivatives(dxdt_.data())) {
            problem_ = sim_.last_problem();
            return false;
        }
    } catch (const std::exception& e) {
        problem_ = e.what();
        return false;
    }
    std::copy(dxdt_.begin(), dxdt_.end(), f->begin());
    for (std::size_t i = 0; i < held_.size(); ++i) {
        // A Memory holding 300 with 305 at its input gives 5; zero means it would hold the same
        // value again.
        const double rate = *held_[i].input - *held_[i].value;
        if (!std::isfinite(rate)) {
            problem_ = "non-finite input of Memory " + names_[static_cast<std::size_t>(num_states_) + i];
            return false;
        }
        (*f)[static_cast<std::size_t>(num_states_) + i] = rate;
    }
    return true;
}

std::vector<double> ModelFunction::inputs() const {
    std::vector<double> u;
    for (const double* v : inputs_) u.push_back(*v);
    return u;
}

// Only stores the values; they show in results after the next rates call. Surplus entries of u are
// ignored, and a short u leaves the remaining inputs unchanged.
void ModelFunction::set_inputs(const std::vector<double>& u) {
    for (std::size_t i = 0; i < inputs_.size() && i < u.size(); ++i) *inputs_[i] = u[i];
}

// Evaluates nothing itself, so call rates first for the point wanted.
std::vector<double> ModelFunction::signals(const std::vector<std::string>& names) const {
    std::vector<double> y;
    y.reserve(names.size());
    for (const std::string& n : names) y.push_back(sim_.signal(n));
    return y;
}

std::vector<double> scales_of(const std::vector<double>& z) {
    std::vector<double> s;
    s.reserve(z.size());
    // Zero and non-finite values get scale 1, which keeps a difference step from vanishing: {-250,
    // 0} gives {250, 1}.
    for (double v : z) s.push_back(v != 0.0 && std::isfinite(v) ? std::fabs(v) : 1.0);
    return s;
}

// Column j holds the change per unit of z[j] or u[j]. With scale 300 and relative_step 1e-4, h is
// 0.03 and the divisor 0.06. `scale` needs a nonzero entry per column. A failed evaluation returns
// at once, leaving the model at the perturbed point and `out` partly filled.
bool central_differences(ModelFunction& f, const std::vector<double>& z, const std::vector<double>& u, Over over,
                         const std::vector<double>& scale, double relative_step,
                         const std::vector<std::string>& signals, Sensitivity* out) {
    const int columns = static_cast<int>(over == Over::states ? z.size() : u.size());
    out->rates = DenseMatrix(static_cast<int>(z.size()), columns);
    out->signals = DenseMatrix(static_cast<int>(signals.size()), columns);
    std::vector<double> zp = z, up = u, f_plus, f_minus;
    f.set_inputs(u);
    for (int j = 0; j < columns; ++j) {
        // v aliases whichever vector is varied; the other stays at its base values.
        std::vector<double>& v = over == Over::states ? zp : up;
        const double h = relative_step * scale[static_cast<std::size_t>(j)];
        const double base = v[static_cast<std::size_t>(j)];
        v[static_cast<std::size_t>(j)] = base + h;
        f.set_inputs(up);
        if (!f.rates(zp, &f_plus)) return false;
        // Must be read before the minus evaluation replaces the signals.
        const std::vector<double> y_plus = f.signals(signals);
        v[static_cast<std::size_t>(j)] = base - h;
        f.set_inputs(up);
        if (!f.rates(zp, &f_minus)) return false;
        const std::vector<double> y_minus = f.signals(signals);
        // Assigning the saved value, not adding h back, keeps rounding out of later columns.
        v[static_cast<std::size_t>(j)] = base;
        for (int i = 0; i < out->rates.rows(); ++i)
            out->rates(i, j) = (f_plus[static_cast<std::size_t>(i)] - f_minus[static_cast<std::size_t>(i)]) / (2.0 * h);
        for (int i = 0; i < out->signals.rows(); ++i)
            out->signals(i, j) = (y_plus[static_cast<std::size_t>(i)] - y_minus[static_cast<std::size_t>(i)]) / (2.0 * h);
    }
    f.set_inputs(u);
    // Leaves the model evaluated at the unperturbed point; f_plus is only scratch space here.
    return f.rates(z, &f_plus);
}

}  // namespace refsim
