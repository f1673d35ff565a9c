// A model file: the blocks of a simulation, how their ports are wired, the solver and what is logged.
//
//   {"stop_time": 600.0,
//    "solver": {"type": "bdf", "rel_tol": 1e-3, "abs_tol": 1e-6, "max_step": 1.0, "fixed_step": 0.01},
//    "output": {"interval": 1.0, "file": "results.csv", "mode": "interpolate"},
//    "properties": {"backend": "BICUBIC&HEOS", "fluids": ["refrigerant"]},
//    "blocks": {"cond": {"type": "Condenser", "parameters": [...]}, "air": {"type": "Constant", "value": [...]}},
//    "connections": [{"from": "air:0", "to": "cond:1"}, {"from": "comp:0[1]", "to": "cond:0[2]"}]}
//
// Block order is the order of the file.  Keys starting with "_" are comments and are ignored, as is a
// top-level "description".  Paths inside the model (tables, results) are relative to the model's folder.
// Every problem is a ModelError with one line naming the file and what is wrong.  A model file is
// untrusted input: beyond the limits of refsim/limits.hpp (file size, nesting, strings, names, blocks,
// connections) it is refused before it costs the memory.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "block_instance.hpp"

namespace refsim {

using Json = nlohmann::ordered_json;

class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SolverType { bdf, dopri5, rk4, euler };
const char* solver_name(SolverType type);
// "bdf", "dopri5", "rk4", "euler"; false for anything else.
bool parse_solver_name(const std::string& text, SolverType* type);

// The default: variable-step BDF, which suits the stiff condenser model (see the README).
struct SolverSettings {
    SolverType type = SolverType::bdf;
    double rel_tol = 1e-3;  // reaches 1e-3 on the key outputs of the examples with the fewest property calls
    double abs_tol = 1e-6;
    double max_step = 0.0;    // largest step of the variable-step solvers; 0: no limit
    double fixed_step = 0.0;  // step of rk4 and euler; 0: max_step if set, else 0.01
    // A block's switch of its discrete states (the Condenser's mode) is located in time: the step in which
    // the update would switch is cut at the earliest time it does, to event_tol seconds, and the update
    // runs there.  false: the switch comes at the end of the step, as a host without event location does.
    // The fixed-step solvers, which have no interpolant, always switch at step ends.
    bool locate_switches = true;
    double event_tol = 1e-6;
    // A bound on the work of a run: a step that cannot reach the stop time within this many steps is
    // refused, and a run is stopped when it has taken as many (0: no bound).
    double max_steps = 1e8;
    // BDF's Jacobian: by difference quotients over groups of states that share no derivative, the
    // groups found from the diagram (one derivative pass per group instead of one per state, with
    // CVODE's own increments, so the matrix is the one CVODE's dense difference quotients give), or
    // CVODE's own dense difference quotients.
    bool coloured_jacobian = true;
    // A cycle of direct-feedthrough connections that no state breaks (an algebraic loop): refused
    // (false, "algebraic_loops": "refuse") or solved by Newton's method at every output pass ("solve").
    bool solve_algebraic_loops = false;
};
double fixed_step_of(const SolverSettings& s);

// How rows between the solver's steps are logged: from the solver's interpolant (the solver stops only
// at breakpoints and the stop time; a row is one output pass of the blocks at the interpolated state),
// or by stopping the solver at every logging time, so that every row is a major step.  The fixed-step
// solvers have no interpolant and always stop.
enum class OutputMode { interpolate, stop };
const char* output_mode_name(OutputMode mode);
bool parse_output_mode(const std::string& text, OutputMode* mode);

// One end of a connection: "name:port" (whole port) or "name:port[element]".
struct PortRef {
    std::string block;
    int port = 0;
    int element = -1;  // -1: the whole port
    std::string text;  // as written
};

struct ConnectionSpec {
    PortRef from, to;
    int index = 0;  // position in the connection list, from 0
};

struct BlockDefinition {
    std::string name;
    std::string type;
    bool builtin = false;
    Json definition;  // the block's object as written
};

struct Model {
    std::filesystem::path file;    // as given
    std::filesystem::path folder;  // against which paths inside the model resolve
    double stop_time = 0.0;
    SolverSettings solver;
    double output_interval = 0.0;      // 0: log every step
    OutputMode output_mode = OutputMode::interpolate;
    bool strict = false;  // the first property-library error (or operating-envelope violation) stops the run
    std::filesystem::path output_file;  // resolved against folder; empty: none given
    std::string property_backend;       // put before the fluid names of plug-in blocks ("BICUBIC&HEOS"); empty: none
    // Which of those fluid names get it: by default the refrigerant only ("fluids": ["refrigerant"]); a
    // secondary fluid's one query per pass is answered from the front end's cache, so its tables would
    // cost start-up and memory for nothing.  ["refrigerant", "secondary"] gives every fluid the backend.
    bool backend_for_refrigerant = true;
    bool backend_for_secondary = false;
    std::vector<BlockDefinition> blocks;
    std::vector<ConnectionSpec> connections;

    // "model.json: " prefix for messages.
    std::string where() const;
};

// Reads and checks a model file (structure, names, connection syntax; not widths, which need the blocks).
Model load_model(const std::filesystem::path& file);
Model parse_model(const std::string& text, const std::filesystem::path& file);

// What a results file would overwrite that the model reads: "the model file itself", "the table file of
// block 'in'", or "" when it is another file.  A model naming such a results file is refused.
std::string results_file_conflict(const Model& model, const std::filesystem::path& results);

// Dialog parameters of a plug-in block: an object is a 1x1 structure whose fields are numbers (1x1
// double), strings (text), arrays of numbers (1xN double) or objects (nested structures); a string is
// text, a number a 1x1 double, an array of numbers a 1xN double.  With a property backend in the model,
// the text parameters at `fluid_parameters` (indices) that name a fluid without a backend of their own
// become "<backend>::<fluid>".
std::vector<host::MxPtr> parameter_arrays(const Model& model, const BlockDefinition& block,
                                          const std::vector<int>& fluid_parameters = {});

// Reads a whole file of at most `limit` bytes (`what` names it in messages: "model file").  On failure
// (cannot open or read it, a folder, beyond the limit) writes one line into *error and returns false;
// the refusal of a large file comes before its contents are read.
bool read_limited_file(const std::filesystem::path& file, std::size_t limit, const std::string& what,
                       std::string* text, std::string* error);

// Text from a model for a message: control characters shown as '?', cut after max_length characters.
std::string printable(const std::string& text, std::size_t max_length);
// The same in single quotes.
std::string quoted(const std::string& text, std::size_t max_length = 80);

// "name:port" or "name:port[i]"; false when malformed.
bool parse_port_ref(const std::string& text, PortRef* ref);

// The types of the blocks built into the engine (Constant, Step, Ramp, Table, Memory, Inport, Outport,
// Sum, Gain, Saturation, PI).
bool is_builtin_type(const std::string& type);

// Block names: a letter or underscore, then letters, digits, underscores or hyphens.
bool is_valid_block_name(const std::string& name);

}  // namespace refsim
