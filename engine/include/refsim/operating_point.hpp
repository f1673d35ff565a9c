// A model seen as a function of its states at a fixed time, for the operating-point tools (steady
// states, linear models, directional derivatives): the rates of the continuous states, the values the
// Memory blocks would take at the next major step, the model's Inport inputs and any signal, all through
// the simulation's own stage evaluation (outputs of every block, then the derivatives).
//
// The unknowns are the continuous states, block after block, followed by the values every Memory block
// holds.  At an operating point a Memory block passes its input on, so its "rate" is its input minus
// the value it holds: zero at a steady state.  Evaluations leave the blocks' states and outputs at the
// point evaluated; the simulation is not meant to run on afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "refsim/dense_matrix.hpp"
#include "refsim/simulation.hpp"

namespace refsim {

class ModelFunction {
public:
    // The simulation must be initialised and stand at time t (advanced there).
    ModelFunction(Simulation& sim, double t);

    int num_states() const { return num_states_; }  // continuous states
    int size() const { return static_cast<int>(names_.size()); }  // states and Memory values
    // "cond.P", ..., then a Memory block's "mem" (or "mem[1]" for a wider one).
    const std::vector<std::string>& names() const { return names_; }
    // Whether unknown i is a Memory value (an algebraic relation, no rate).
    bool is_held_value(int i) const { return i >= num_states_; }
    double time() const { return t_; }

    // The unknowns as the simulation has them now.
    std::vector<double> current() const;
    // Rates at z (see the file comment); false when a value is not finite or a block fails (problem()).
    bool rates(const std::vector<double>& z, std::vector<double>* f);
    const std::string& problem() const { return problem_; }

    // The model's Inport inputs, element by element ("m_sec", "u[1]" for a wider one).
    const std::vector<std::string>& input_names() const { return input_names_; }
    std::vector<double> inputs() const;
    void set_inputs(const std::vector<double>& u);

    // Values of signals after the latest rates(): any name Simulation::signal knows.
    std::vector<double> signals(const std::vector<std::string>& names) const;

    Simulation& simulation() { return sim_; }

private:
    struct Held {
        double* value;          // the block's discrete state
        const double* input;    // where its input comes from
    };
    Simulation& sim_;
    double t_;
    int num_states_ = 0;
    std::vector<std::string> names_, input_names_;
    std::vector<Held> held_;
    std::vector<double*> inputs_;
    std::vector<double> x_, dxdt_;
    std::string problem_;
};

// Central-difference derivatives at (z, u) of the rates and of chosen signals, column by column: over
// the unknowns (step relative_step * z_scale[j]) or over the inputs (relative_step * u_scale[j]).  The
// point is evaluated again at the end, so the blocks are left there.  False when an evaluation fails.
struct Sensitivity {
    DenseMatrix rates;    // rows: unknowns
    DenseMatrix signals;  // rows: the signals asked for
};
enum class Over { states, inputs };
bool central_differences(ModelFunction& f, const std::vector<double>& z, const std::vector<double>& u, Over over,
                         const std::vector<double>& scale, double relative_step,
                         const std::vector<std::string>& signals, Sensitivity* out);

// Per-unknown scales for steps and norms: the magnitude of each value, 1 for a zero.
std::vector<double> scales_of(const std::vector<double>& z);

}  // namespace refsim
