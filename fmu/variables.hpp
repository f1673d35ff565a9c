// The variables of an exported model as an FMU sees them, and the FMU's own description of itself.
//
// Export builds the table from a model and a simulation made from it (constructed, not initialised);
// it goes into the archive as resources/refsim_fmu.json, and the adapter reads it back at instantiation,
// so that the value references in modelDescription.xml and the ones the adapter serves are one list.
//
//   kind        engine name                FMI causality / variability
//   input       an Inport block's name     input, continuous (start: the Inport's start)
//   output      an Outport block's name    output, continuous
//   parameter   "cond.alfa2"               parameter, fixed (start: the model's value)
//   state       "cond.L1"                  local, continuous; a continuous state (index into the state vector)
//   derivative  "cond.dL1dt"               local, continuous; the derivative of the state of that index
//   local       any other signal           local, continuous
//
// Inputs and outputs are arrays (count > 1) in FMI 3.0 and one scalar per element in FMI 2.0
// ("air[0]", "air[1]"); everything else is a scalar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "refsim/engine.hpp"

namespace refsim::fmu {

enum class Kind { input, output, parameter, state, derivative, local };
const char* kind_name(Kind kind);

struct Variable {
    std::uint32_t vr = 0;
    std::string name;       // the FMI name
    Kind kind = Kind::local;
    std::string ref;        // Inport/Outport block, parameter or signal name
    int element = 0;        // first element of the port this variable stands for
    int count = 1;          // elements (an FMI 3.0 array when > 1)
    int state = -1;         // index into the state vector (state, derivative)
    std::vector<double> start;  // inputs and parameters
    std::string unit;       // "" when not known
    bool difference = false;  // a difference of its unit (a temperature difference in K)
};

struct Description {
    int fmi_version = 2;            // 2 or 3
    bool co_simulation = true, model_exchange = true;
    std::string model_name, model_identifier, token, description;
    std::string model_file = "model.json";  // under resources/
    double stop_time = 0.0, tolerance = 0.0, step_size = 0.0;
    int num_states = 0;
    std::vector<Variable> variables;  // in value-reference order

    nlohmann::ordered_json to_json() const;
    // Throws std::runtime_error naming what is wrong.
    static Description from_json(const nlohmann::ordered_json& j);
};

// The variables of a model: `sim` is a simulation made from `model`, not necessarily initialised.
std::vector<Variable> model_variables(const Model& model, Simulation& sim, int fmi_version);

// A C identifier from a file or model name ("air-cooled fmu" -> "air_cooled_fmu").
std::string model_identifier_of(const std::string& name);

// A stable token in GUID form ("{8-4-4-4-12}") of the given text.
std::string token_of(const std::string& text);

}  // namespace refsim::fmu
