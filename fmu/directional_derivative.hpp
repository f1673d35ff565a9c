// Directional derivatives of an FMU's variables (fmi2GetDirectionalDerivative, fmi3GetDirectionalDerivative)
// through the engine's own stage evaluation: central differences along the seed direction.
//
//   d(unknowns) = J * seed,  J = d(unknowns) / d(knowns)
//
// Knowns are continuous states (Model Exchange) and inputs; unknowns are derivatives, outputs, states
// and any other signal.  The step along the seed moves no known by more than 1e-6 of its magnitude (1
// for a zero).  The simulation's point (time, states, inputs, and what its blocks show) is evaluated
// again afterwards, so the instance continues as it was.
#pragma once

#include <stdexcept>
#include <vector>

#include "refsim/engine.hpp"
#include "variables.hpp"

namespace refsim::fmu {

// A variable that cannot be a known or an unknown (a parameter as a known, say): the message names it.
class DirectionalMisuse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `x`: the states the importer set (Model Exchange), or empty for the simulation's own.  `seed` has one
// value per element of the knowns, `sensitivity` one per element of the unknowns.  Throws
// DirectionalMisuse, or SimulationError when the model cannot be evaluated near the point.
void directional_derivative(Simulation& sim, double t, const std::vector<double>& x,
                            const std::vector<const Variable*>& unknowns, const std::vector<const Variable*>& knowns,
                            const double* seed, double* sensitivity);

}  // namespace refsim::fmu
