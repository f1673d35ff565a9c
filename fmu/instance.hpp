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
// Every call returns a status and never throws.  Which call each state allows is one table,
// call_table.h.  A call in the wrong state, an unknown value reference, a wrong array size or a state
// that is not this instance's is an error with one line through the logger (naming the FMI function)
// and leaves the instance as it was; a failure of the simulation (a solver failure, a non-finite value
// from the property library) is an error that leaves the instance in FMI 2.0's error state, or in FMI
// 3.0's terminated state, where values stay readable and a saved state can be set to continue from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "refsim/engine.hpp"
#include "refsim/event_indicators.hpp"
#include "variables.hpp"

namespace refsim::fmu {

enum class Interface { co_simulation, model_exchange };
enum class Status { ok, warning, discard, error };
enum class Phase { instantiated, initialization, step, event, continuous, terminated, error };

// (status, category, message): error messages always go out (a refused call is never silent), others
// only with logging on and their category enabled.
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
    // `function` is the FMI function that was called: every message starts with it, and the call table
    // (call_table.h) says in which states it is allowed.
    Status set_debug_logging(const char* function, bool on, std::size_t ncategories, const char* const* categories);

    Status setup_experiment(const char* function, bool tolerance_defined, double tolerance, double start_time,
                            bool stop_defined, double stop_time);
    Status enter_initialization(const char* function);
    Status exit_initialization(const char* function);
    Status terminate(const char* function);
    Status reset(const char* function);

    // Float64 values of `nvr` references into `values` (`nvalues` elements: one per scalar, `count` per
    // array).  In FMI 3.0 value reference 0 is the independent variable, time.
    Status get_real(const char* function, const std::uint32_t* vr, std::size_t nvr, double* values, std::size_t nvalues);
    Status set_real(const char* function, const std::uint32_t* vr, std::size_t nvr, const double* values, std::size_t nvalues);
    // Int32 (FMI 2.0: Integer) values: the blocks' modes, calculated, so none can be set.
    Status get_integer(const char* function, const std::uint32_t* vr, std::size_t nvr, std::int32_t* values,
                       std::size_t nvalues);
    Status set_integer(const char* function, const std::uint32_t* vr, std::size_t nvr);
    // Variables of another type: there are none, so any reference is one of the wrong type or unknown.
    Status no_such_variables(const char* function, const std::uint32_t* vr, std::size_t nvr);
    // A call the FMU does not offer, refused after the state check.
    Status unsupported(const char* function, const char* why = nullptr);
    // A call with nothing to do beyond the state check (status queries, counts).
    Status allowed(const char* function);

    // Co-Simulation.
    Status do_step(const char* function, double current_time, double step);

    // Model Exchange.
    std::size_t num_states() const { return static_cast<std::size_t>(description_.num_states); }
    std::size_t num_event_indicators() const { return description_.event_indicators.size(); }
    Status set_time(const char* function, double t);
    Status set_states(const char* function, const double* x, std::size_t nx);
    Status get_states(const char* function, double* x, std::size_t nx);
    Status get_derivatives(const char* function, double* dxdt, std::size_t nx);
    Status get_nominals(const char* function, double* nominals, std::size_t nx);
    Status get_event_indicators(const char* function, double* indicators, std::size_t ni);
    Status enter_event_mode(const char* function);
    Status enter_continuous_mode(const char* function);
    Status completed_step(const char* function, bool* enter_event_mode, bool* terminate);
    Status update_discrete_states(const char* function, bool* needs_update, bool* terminate, bool* states_changed,
                                  bool* next_event_defined, double* next_event_time);

    // Directional derivatives (directional_derivative.hpp): `nseed` values for the knowns' elements,
    // `nsensitivity` for the unknowns'.
    Status directional_derivative(const char* function, const std::uint32_t* unknowns, std::size_t nunknowns,
                                  const std::uint32_t* knowns, std::size_t nknowns, const double* seed, std::size_t nseed,
                                  double* sensitivity, std::size_t nsensitivity);

    // Saved states.  Every state this instance hands out is recorded: a pointer it did not hand out is
    // refused (never freed or read), and the states an importer forgets are freed with the instance.
    Status get_state(const char* function, SavedState** state);
    Status set_state(const char* function, const SavedState* state);
    Status free_state(const char* function, SavedState** state);
    Status serialized_size(const char* function, const SavedState* state, std::size_t* size);
    Status serialize(const char* function, const SavedState* state, std::uint8_t* bytes, std::size_t size);
    // `*state` is output only: whatever it held on entry is neither read nor freed.
    Status deserialize(const char* function, const std::uint8_t* bytes, std::size_t size, SavedState** state);

    // The last error's message (for tests and the FMI 2.0 status functions).
    const std::string& last_error() const { return last_error_; }
    // The importer's time: the engine's plus the start time.
    double time() const;
    bool terminated() const { return phase_ == Phase::terminated; }

private:
    template <class Body>
    Status call(const char* function, Body&& body);
    Status misuse(const char* function, const std::string& message);
    void log(Status status, const char* category, const std::string& message);
    void fail_simulation();

    void make_simulation(bool initialize);
    RunOverrides experiment_overrides() const;
    void ensure_simulation();
    void set_nominals();
    void ensure_evaluated();
    const Variable& variable(std::uint32_t vr) const;
    // The variable of `vr`, which must be of the type asked for (Int32/Integer or not).
    const Variable& typed_variable(std::uint32_t vr, bool integer) const;
    // Checks the arguments of a get, makes the simulation if it is needed, and gives the values.
    std::vector<double> values_of(const std::uint32_t* vr, std::size_t nvr, const void* values, std::size_t nvalues,
                                  bool integer);
    double value_of(const Variable& v, int k);
    std::vector<double> parameter_values() const;
    void check_state(const SavedState& s) const;
    void apply_state(const SavedState& s);
    std::string phase_text() const;

    std::string name_;
    Interface interface_;
    int fmi_version_;
    Logger logger_;
    bool logging_on_;
    bool log_events_ = true, log_warnings_ = true;  // categories, with logging on
    std::filesystem::path plugins_;
    Description description_;
    std::map<std::uint32_t, std::size_t> by_vr_;
    Model pristine_, model_;
    std::map<std::string, std::vector<double>> inputs_, pristine_inputs_;

    Phase phase_ = Phase::instantiated;
    std::string last_error_;
    bool tolerance_defined_ = false, stop_defined_ = false;
    double tolerance_ = 0.0, stop_time_ = 0.0;
    double start_time_ = 0.0;  // the importer's time at the engine's t = 0

    std::unique_ptr<Simulation> sim_;
    bool stale_ = false;  // a parameter or input changed in initialisation mode after the simulation was made
    std::set<SavedState*> states_;  // every state handed out and not freed

    // Model Exchange: what the importer set (t_ on the engine's clock), and the derivatives at it.
    double t_ = 0.0;
    std::vector<double> x_, dxdt_, nominals_;
    bool evaluated_ = false;
    bool states_changed_ = false;  // reported at the next discrete-state update
    double last_major_time_ = 0.0;
    std::unique_ptr<EventIndicators> indicators_;
};

}  // namespace refsim::fmu
