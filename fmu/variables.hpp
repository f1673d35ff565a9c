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
//   (a block's mode, the element its description's "mode" names, and an Outport carrying only modes:
//    Int32 in FMI 3.0, Integer in FMI 2.0, variability discrete)
//   indicator   "cond.event_indicator[0]"  local, continuous; a Model Exchange event indicator (index in state)
//
// FMI names follow the structured naming convention: a block or field name that is not an identifier
// is quoted ("'P-out'.h_out", "cond.'a b'"), and a name XML cannot carry is refused at export.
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

enum class Kind { input, output, parameter, state, derivative, local, indicator };
const char* kind_name(Kind kind);

struct Variable;
// The FMI type of a variable: "Float64" or "Int32" (FMI 3.0), "Real" or "Integer" (FMI 2.0).
const char* type_name(const Variable& v, int fmi_version);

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
    std::string description;  // "" when not known (parameters: from the block's port description)
    bool difference = false;  // a difference of its unit (a temperature difference in K)
    bool integer = false;     // a block's mode: a discrete Int32 (FMI 3.0) or Integer (FMI 2.0)
    bool depends_on_inputs = true;  // an output that carries states (or a constant) depends on no input
    std::vector<int> state_dependencies;  // then the continuous states (indices) it depends on
};

// The tolerance an importer's own solver (Model Exchange) needs to locate what the model's BDF run
// locates, relative to the model's rel_tol: the default experiment offers rel_tol * this, and a
// Co-Simulation instance runs the model's solver at the importer's tolerance / this, so that the
// default experiment reproduces `refsim run` in both interfaces.
constexpr double kImporterTolerance = 0.1;

struct Description {
    int fmi_version = 2;            // 2 or 3
    bool co_simulation = true, model_exchange = true;
    std::string model_name, model_identifier, token, description;
    std::string model_file = "model.json";  // under resources/
    double stop_time = 0.0, tolerance = 0.0, step_size = 0.0;
    int num_states = 0;
    // No block reads the clock (no Step, Ramp or Table source): the model may start at any time.
    bool time_invariant = false;
    // The blocks' event indicators, one line each ("cond: L3 - Lmin (three zones to two: ...)").
    std::vector<std::string> event_indicators;
    std::vector<Variable> variables;  // in value-reference order

    nlohmann::ordered_json to_json() const;
    // Throws std::runtime_error naming what is wrong.
    static Description from_json(const nlohmann::ordered_json& j);
};

// The variables of a model: `sim` is a simulation made from `model`, not necessarily initialised;
// `indicators` event indicators follow the other variables.
std::vector<Variable> model_variables(const Model& model, Simulation& sim, int fmi_version, std::size_t indicators = 0);

// A name in FMI's structured convention from an engine name, given the model's block names.
std::string structured_name(const std::string& engine_name, const std::vector<std::string>& blocks);

// A C identifier from a file or model name ("air-cooled fmu" -> "air_cooled_fmu").
std::string model_identifier_of(const std::string& name);

// A stable token in GUID form ("{8-4-4-4-12}") of the given text.
std::string token_of(const std::string& text);

}  // namespace refsim::fmu
