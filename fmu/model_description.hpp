// modelDescription.xml of an exported model, FMI 2.0 or 3.0, Co-Simulation, Model Exchange or both.
//
// Inputs, outputs, fixed parameters, the continuous states with their derivatives and every other signal
// as a calculated local; units from the blocks' port descriptions (a difference, such as a subcooling in
// K, is a relative quantity); the model structure lists the outputs, the state derivatives and the
// initial unknowns (outputs, states and derivatives, all calculated at initialisation).
#pragma once

#include <string>

#include "variables.hpp"

namespace refsim::fmu {

std::string model_description_xml(const Description& d, const std::string& generation_tool);

}  // namespace refsim::fmu
