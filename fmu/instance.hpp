// One FMU instance over the engine: the FMI state machine, value references, Co-Simulation steps, the
// Model Exchange state vector and saved states.  The FMI 2.0 and 3.0 entry points (fmi2_functions.cpp,
// fmi3_functions.cpp) only translate their arguments and call these.
//
// Life of an instance.  Parameters and inputs are set on the model; the simulation is made (the blocks
// created and initialised, the first step at t = 0) when the importer first needs a value in
// initialisation mode or when it leaves that mode; a parameter set after that in initialisation mode
// makes it anew.  Co-Simulation then advances the engine from communication point to communication
// point with the model's own solver; Model Exchange hands the state vector to the importer's solver and
// runs the blocks' update (mode selection, the reopening of a zone) at every completed integrator step,
// asking for event mode when it changed the states, where the importer is told to take them.
//
// Every call returns a status and never throws: a call in the wrong state, an unknown value reference
// or a wrong array size is an error with one line through the logger and leaves the instance as it
// was; a failure of the simulation (a solver failure, a non-finite value from the property library)
// is an error that leaves the instance in the error state, where only reading values, reset, terminate
// and freeing remain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "refsim/engine.hpp"
#include "variables.hpp"

namespace refsim::fmu {

enum class Interface { co_simulation, model_exchange };
enum class Status { ok, warning, discard, error };
enum class Phase { instantiated, initialization, step, event, continuous, terminated, error };

// (error, category, message): error messages always go out, others only with logging on.
using Logger = std::function<void(Status status, const char* category, const std::string& message)>;

// A saved state (FMI's FMUstate): the engine's snapshot and the instance's own part.
struct SavedState;

class Instance {
public:
    // Reads the variable table and the model from `resources`; throws std::runtime_error with one line
    // when they cannot be read, the token does not match, or the FMU lacks the interface asked for.
    Instance(std::string name, Interface interface, const std::filesystem::path& resources, const std::string& token,
             Logger logger, bool logging_on, int fmi_version);
    ~Instance();

    const std::string& name() const { return name_; }
    Interface interface() const { return interface_; }
    void set_logging(bool on) { logging_on_ = on; }

    Status setup_experiment(bool tolerance_defined, double tolerance, double start_time, bool stop_defined, double stop_time);
    Status enter_initialization();
    Status exit_initialization();
    Status terminate();
    Status reset();

    // Float64 values of `nvr` references into `values` (`nvalues` elements: one per scalar, `count` per
    // array).
    Status get_real(const char* function, const std::uint32_t* vr, std::size_t nvr, double* values, std::size_t nvalues);
    Status set_real(const char* function, const std::uint32_t* vr, std::size_t nvr, const double* values, std::size_t nvalues);
    // Variables of another type: there are none, so any reference is unknown.
    Status no_such_variables(const char* function, const std::uint32_t* vr, std::size_t nvr);
    Status unsupported(const char* function);

    // Co-Simulation.
    Status do_step(double current_time, double step);

    // Model Exchange.
    std::size_t num_states() const { return static_cast<std::size_t>(description_.num_states); }
    Status set_time(double t);
    Status set_states(const double* x, std::size_t nx);
    Status get_states(double* x, std::size_t nx);
    Status get_derivatives(double* dxdt, std::size_t nx);
    Status get_nominals(double* nominals, std::size_t nx);
    Status get_event_indicators(const char* function, double* indicators, std::size_t ni);
    Status enter_event_mode();
    Status enter_continuous_mode();
    Status completed_step(bool* enter_event_mode, bool* terminate);
    Status update_discrete_states(bool* needs_update, bool* terminate, bool* states_changed, bool* next_event_defined,
                                  double* next_event_time);
    // FMI 3.0 Co-Simulation's event mode is not offered; step mode returns there.
    Status enter_step_mode();

    // Saved states.
    Status get_state(SavedState** state);
    Status set_state(const SavedState* state);
    Status free_state(SavedState** state);
    Status serialized_size(const SavedState* state, std::size_t* size);
    Status serialize(const SavedState* state, std::uint8_t* bytes, std::size_t size);
    Status deserialize(const std::uint8_t* bytes, std::size_t size, SavedState** state);

    // The last error's message (for tests and the FMI 2.0 status functions).
    const std::string& last_error() const { return last_error_; }
    double time() const;

private:
    template <class Body>
    Status call(const char* function, std::initializer_list<Phase> allowed, Body&& body);
    Status misuse(const std::string& message);
    void log(Status status, const char* category, const std::string& message);

    void make_simulation(bool initialize);
    RunOverrides experiment_overrides() const;
    void ensure_simulation();
    void ensure_evaluated();
    const Variable& variable(const char* function, std::uint32_t vr) const;
    double value_of(const Variable& v, int k);
    std::vector<double> parameter_values() const;
    std::string phase_text() const;

    std::string name_;
    Interface interface_;
    int fmi_version_;
    Logger logger_;
    bool logging_on_;
    std::filesystem::path plugins_;
    Description description_;
    std::map<std::uint32_t, std::size_t> by_vr_;
    Model pristine_, model_;
    std::map<std::string, std::vector<double>> inputs_, pristine_inputs_;

    Phase phase_ = Phase::instantiated;
    std::string last_error_;
    bool tolerance_defined_ = false, stop_defined_ = false;
    double tolerance_ = 0.0, stop_time_ = 0.0;

    std::unique_ptr<Simulation> sim_;
    bool stale_ = false;  // a parameter or input changed in initialisation mode after the simulation was made

    // Model Exchange: what the importer set, and the derivatives at it.
    double t_ = 0.0;
    std::vector<double> x_, dxdt_, nominals_;
    bool evaluated_ = false;
    bool states_changed_ = false;  // reported at the next discrete-state update
    double last_major_time_ = 0.0;
};

}  // namespace refsim::fmu
