/*
 * Runs one model for an importer, as Co-Simulation or as Model Exchange, behind methods that both
 * FMI versions can share. Public methods pass their work as a lambda to call, which checks the
 * phase against the call table, turns exceptions into a status and separates the importer's
 * mistakes from failures of the simulation. Parameters and inputs are kept apart from the
 * simulation, which is built when first needed and again when they change before initialisation
 * ends. In Co-Simulation the engine holds time and states; in Model Exchange the importer's time
 * and states are kept here and written to the engine before it evaluates or completes a step.
 * Saved states copy all of this together with a snapshot of the engine and are owned by the
 * instance until freed.
 */
#include "instance.hpp"

#include "directional_derivative.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "call_table.h"

namespace refsim::fmu {

namespace fs = std::filesystem;

namespace {

// The importer's own mistakes: logged and refused, the instance stays as it was.
class Misuse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder of this library: the plug-ins and the property library lie beside it.
fs::path own_folder() {
    // dladdr is asked about a function of this library, so it reports the library's own path and
    // not that of the importer's program. The path may be relative, hence the call to absolute
    // before the parent folder is taken.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr)
        throw std::runtime_error("cannot find the FMU's binaries folder");
    return fs::absolute(info.dli_fname).parent_path();
}

// Gives the words for messages such as "not allowed in step mode". A value outside the enumeration
// still gets a text.
const char* phase_name(Phase p) {
    switch (p) {
    case Phase::instantiated: return "the instantiated state";
    case Phase::initialization: return "initialisation mode";
    case Phase::step: return "step mode";
    case Phase::event: return "event mode";
    case Phase::continuous: return "continuous-time mode";
    case Phase::terminated: return "the terminated state";
    case Phase::error: return "the error state";
    }
    return "an unknown state";
}

// Turns a phase into the bit used in the masks of call_table.h. A phase without a case gives 0,
// which matches no mask, so every call is refused in it; a new phase needs a line here and in
// phase_name.
unsigned phase_bit(Phase p) {
    switch (p) {
    case Phase::instantiated: return RS_INSTANTIATED;
    case Phase::initialization: return RS_INITIALIZATION;
    case Phase::step: return RS_STEP;
    case Phase::event: return RS_EVENT;
    case Phase::continuous: return RS_CONTINUOUS;
    case Phase::terminated: return RS_TERMINATED;
    case Phase::error: return RS_ERROR;
    }
    return 0;
}

// The states call_table.h allows `function` in; none for a function it does not list.
unsigned allowed_states(const char* function) {
    // Built at the first call and shared by all instances; the language makes this first build
    // happen once even with several threads. If the call table lists a function twice, emplace
    // keeps the first rule.
    static const std::unordered_map<std::string, unsigned> table = [] {
        std::unordered_map<std::string, unsigned> m;
        for (const refsim_call_rule& r : refsim_call_rules) m.emplace(r.function, r.states);
        return m;
    }();
    auto it = table.find(function);
    // The result 0 for an unlisted name makes call refuse the function in every phase, so a new
    // entry point must be added to the table before it works.
    return it == table.end() ? 0u : it->second;
}

// Seventeen significant digits tell any two different doubles apart, so a message about a tiny
// mismatch shows it: 0.1 is written as 0.10000000000000001.
std::string text_of(double x) {
    std::ostringstream o;
    o.precision(17);
    o << x;
    return o.str();
}

// A far stop time for a run whose end the importer leaves open, within the engine's limit on logging times.
double open_stop_time(double output_interval) {
    // An output interval of 0.001 gives 1e11, and intervals of 0.01 or more give 1e12. Without an
    // output interval the limit is 1e12 too.
    return output_interval > 0.0 ? std::min(1e12, output_interval * 1e14) : 1e12;
}

const char* const kCategories[] = {"logEvents", "logStatusWarning", "logStatusError"};

// The first eight bytes of a serialised state, without a terminating zero. deserialize compares
// them before it reads anything else, so a change here makes it refuse all states serialised
// before.
constexpr char kStateMagic[8] = {'R', 'S', 'F', 'M', 'U', 'S', 'T', '2'};

}  // namespace

// Times are kept on the engine's clock, which starts at 0, with start_time beside them: start 10
// and t 2.5 mean 12.5 for the importer. The snapshot may be used only when has_snapshot is true.
// When a member is added, get_state, serialised, deserialize, check_state and apply_state have to
// follow.
struct SavedState {
    Phase phase = Phase::instantiated;
    double start_time = 0.0, t = 0.0, last_major_time = 0.0;
    bool states_changed = false, evaluated = false;
    std::vector<double> x, parameters;
    std::map<std::string, std::vector<double>> inputs;
    bool has_snapshot = false;
    Snapshot snapshot;
};

// The description is read and checked before the model is loaded, so a wrong version, token or
// interface is reported without that work. A failure throws and no instance comes into being.
Instance::Instance(std::string name, Interface interface, const fs::path& resources, const std::string& token,
                   Logger logger, bool logging_on, int fmi_version)
    : name_(std::move(name)), interface_(interface), fmi_version_(fmi_version), logger_(std::move(logger)),
      logging_on_(logging_on) {
    plugins_ = own_folder();
    const fs::path table = resources / "refsim_fmu.json";
    std::ifstream in(table);
    if (!in) throw std::runtime_error("cannot read " + table.string() + " (is the resource location right?)");
    nlohmann::ordered_json j;
    try {
        j = nlohmann::ordered_json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(table.string() + ": " + e.what());
    }
    description_ = Description::from_json(j);
    if (description_.fmi_version != fmi_version)
        throw std::runtime_error("the FMU is an FMI " + std::to_string(description_.fmi_version) + " FMU, called through FMI " +
                                 std::to_string(fmi_version));
    if (token != description_.token)
        throw std::runtime_error("the instantiation token '" + token + "' is not this FMU's (" + description_.token + ")");
    if (interface == Interface::co_simulation && !description_.co_simulation)
        throw std::runtime_error("this FMU offers no Co-Simulation");
    if (interface == Interface::model_exchange && !description_.model_exchange)
        throw std::runtime_error("this FMU offers no Model Exchange");
    // Builds the lookup from value reference to variable and collects the start values of the
    // input ports.
    for (std::size_t i = 0; i < description_.variables.size(); ++i) {
        const Variable& v = description_.variables[i];
        by_vr_[v.vr] = i;
        if (v.kind == Kind::input) {
            auto& values = pristine_inputs_[v.ref];
            // Several variables may be elements of one port, in any order, so the vector grows as
            // they come: element 2 with count 1 needs a size of at least 3. Elements without a
            // start value stay 0.
            if (values.size() < static_cast<std::size_t>(v.element + v.count)) values.resize(v.element + v.count, 0.0);
            for (int k = 0; k < v.count && k < static_cast<int>(v.start.size()); ++k) values[v.element + k] = v.start[k];
        }
    }
    // The unchanged model and inputs are kept beside the working copies, so that reset needs no
    // file.
    pristine_ = load_model(resources / description_.model_file);
    model_ = pristine_;
    inputs_ = pristine_inputs_;
}

// The set holds plain pointers and owns them. The states the importer has not freed are deleted
// here.
Instance::~Instance() {
    for (SavedState* s : states_) delete s;
}

// Errors are sent whatever the settings. Other messages need logging switched on and their own
// category: warnings follow log_warnings_, everything else log_events_.
void Instance::log(Status status, const char* category, const std::string& message) {
    if (!logger_) return;
    if (status != Status::error) {
        if (!logging_on_) return;
        if (status == Status::warning ? !log_warnings_ : !log_events_) return;
    }
    logger_(status, category, message);
}

// Keeps the message in last_error_, logs it and returns the error status, so that a refusal can be
// written as one return. It does not touch the phase; call does that first when the simulation has
// failed.
Status Instance::misuse(const char* function, const std::string& message) {
    last_error_ = std::string(function) + ": " + message;
    log(Status::error, "logStatusError", last_error_);
    return Status::error;
}

std::string Instance::phase_text() const { return phase_name(phase_); }

// The time as the importer counts it. In Model Exchange it is the time set last, in Co-Simulation
// the engine's clock. Before a simulation exists a Co-Simulation instance is at its start time.
double Instance::time() const {
    if (interface_ == Interface::model_exchange) return start_time_ + t_;
    return start_time_ + (sim_ ? sim_->time() : 0.0);
}

// A failed simulation: FMI 2.0's error state; FMI 3.0 has none and terminates the instance.
void Instance::fail_simulation() { phase_ = fmi_version_ >= 3 ? Phase::terminated : Phase::error; }

// The frame around the public methods. A Misuse leaves the phase alone, so the importer can
// correct the call and go on; any other exception ends the simulation. A body must therefore do
// its checks before it changes members, because nothing is rolled back here.
template <class Body>
Status Instance::call(const char* function, Body&& body) {
    // Checked before the body runs, so bodies may rely on being in one of the phases listed for
    // the function.
    if ((allowed_states(function) & phase_bit(phase_)) == 0) return misuse(function, "not allowed in " + phase_text());
    try {
        return body();
    } catch (const Misuse& e) {
        return misuse(function, e.what());
    } catch (const std::exception& e) {
        fail_simulation();
        return misuse(function, "at t = " + text_of(time()) + ": " + e.what());
    } catch (...) {
        fail_simulation();
        return misuse(function, "an unknown failure");
    }
}

Status Instance::set_debug_logging(const char* function, bool on, std::size_t ncategories, const char* const* categories) {
    return call(function, [&] {
        if (ncategories > 0 && categories == nullptr) throw Misuse("null category array");
        // Changes are made on copies and stored after the loop, so an unknown category later in
        // the list leaves the settings as they were.
        bool events = log_events_, warnings = log_warnings_;
        if (ncategories == 0) events = warnings = true;
        for (std::size_t i = 0; i < ncategories; ++i) {
            const std::string c = categories[i] ? categories[i] : "";
            if (c == "logEvents") events = on;
            else if (c == "logStatusWarning") warnings = on;
            else if (c != "logStatusError")
                throw Misuse("unknown log category '" + c + "' (the FMU has logEvents, logStatusWarning, logStatusError)");
        }
        // Switching one category off must not silence the other: with both on, off for logEvents
        // gives events false and warnings true, and logging stays on. With no categories given,
        // the flag on decides alone.
        logging_on_ = on || (ncategories > 0 && (events || warnings));
        log_events_ = events;
        log_warnings_ = warnings;
        return Status::ok;
    });
}

Status Instance::allowed(const char* function) {
    // An empty body leaves just the phase check and its error message, for entry points that read
    // a count without a status of its own.
    return call(function, [] { return Status::ok; });
}

// ---- the simulation ----

void Instance::make_simulation(bool initialize) {
    sim_.reset();
    indicators_.reset();
    RunSettings settings = settings_of(model_, experiment_overrides());
    // The settings come from the model file and could name a place for results; the sink is
    // cleared for runs inside an importer.
    settings.sink = nullptr;
    sim_ = std::make_unique<Simulation>(model_, settings, std::vector<fs::path>{plugins_});
    // The event indicators read the diagram of this very simulation, so they are made after it and
    // again with each new one. The count must match what the FMU declares, since importers size
    // their arrays by that.
    if (interface_ == Interface::model_exchange && num_event_indicators() > 0) {
        try {
            indicators_ = std::make_unique<EventIndicators>(sim_->diagram(), model_);
        } catch (const std::runtime_error& e) {
            throw Misuse(e.what());
        }
        if (indicators_->size() != num_event_indicators())
            throw Misuse("the blocks declare " + std::to_string(indicators_->size()) + " event indicators, the FMU " +
                         std::to_string(num_event_indicators()));
    }
    stale_ = false;
    // Inputs are handed over before the snapshot is restored, so that the restored values are the
    // last word.
    if (!initialize) {
        for (const auto& [port, values] : inputs_) sim_->set_input(port, values);
        return;
    }
    sim_->initialize();
    // The inputs as set now, in place of the start values the Inports began with: the first step is
    // done again with them.
    for (const auto& [port, values] : inputs_) sim_->set_input(port, values);
    t_ = sim_->time();
    last_major_time_ = t_;
    // The number of states is known only from the engine, so the arrays get their size here and
    // the states their initial values.
    x_.assign(static_cast<std::size_t>(sim_->num_states()), 0.0);
    dxdt_.assign(x_.size(), 0.0);
    sim_->get_states(x_.data());
    set_nominals();
    evaluated_ = false;
    states_changed_ = false;
}

// Importers take rel_tol * nominal as a state's absolute tolerance: a large state (P in Pa, h in J/kg)
// has its own scale, a small one (lengths, void fractions) the scale that gives the model's own
// absolute tolerance, so that the importer's solver is as accurate as the model's.
void Instance::set_nominals() {
    const SolverSettings& solver = model_.solver;
    // With abs_tol 1e-9 and rel_tol 1e-6 the small scale is 1e-3, and an importer that multiplies
    // it by the same rel_tol is back at 1e-9. A state of 250000 gets the nominal 250000, one of
    // 0.5 gets 1e-3. Without both tolerances the scale is 1.
    const double small = solver.rel_tol > 0.0 && solver.abs_tol > 0.0 ? std::min(1.0, solver.abs_tol / solver.rel_tol) : 1.0;
    nominals_.assign(x_.size(), small);
    for (std::size_t i = 0; i < x_.size(); ++i)
        if (std::abs(x_[i]) > 1.0) nominals_[i] = std::abs(x_[i]);
}

// The experiment's stop time on the engine's clock (without one, a time the run does not reach) and, in
// Co-Simulation, its tolerance for the model's solver (see kImporterTolerance).
RunOverrides Instance::experiment_overrides() const {
    RunOverrides o;
    // The engine's clock starts at 0, so a run from 100 to 160 has the stop time 60.
    o.stop_time = stop_defined_ ? stop_time_ - start_time_ : open_stop_time(settings_of(model_).output_interval);
    // The quotient is capped at 0.5, so a coarse tolerance from the importer still gives a usable
    // setting. In Model Exchange the importer has the solver, and the tolerance is not passed on.
    if (tolerance_defined_ && interface_ == Interface::co_simulation) o.rel_tol = std::min(0.5, tolerance_ / kImporterTolerance);
    return o;
}

void Instance::ensure_simulation() {
    // Builds the simulation if there is none, if parameters or inputs were set since it was built,
    // or if an earlier attempt did not finish initialising. Otherwise it costs nothing, so getters
    // can call it freely during initialisation.
    if (!sim_ || stale_ || !sim_->initialized()) make_simulation(true);
}

void Instance::ensure_evaluated() {
    // evaluated_ says that dxdt_ and the engine's signals belong to the present t_ and x_.
    // Whatever changes time, states or inputs has to clear it, or old derivatives would be
    // returned.
    if (interface_ != Interface::model_exchange || evaluated_) return;
    if (phase_ != Phase::continuous && phase_ != Phase::event && phase_ != Phase::initialization) return;
    sim_->set_time_and_states(t_, x_.data());
    // A failed evaluation is not a Misuse, so call ends the simulation. evaluated_ stays false
    // because the line below is not reached.
    if (!sim_->evaluate_derivatives(dxdt_.data())) throw SimulationError(sim_->last_problem());
    evaluated_ = true;
}

// ---- the state machine ----

Status Instance::setup_experiment(const char* function, bool tolerance_defined, double tolerance, double start_time,
                                  bool stop_defined, double stop_time) {
    return call(function, [&] {
        // Only FMI values that are usable as given are stored. A start time other than 0 is
        // accepted just for models marked time invariant, since the engine itself always runs from
        // 0.
        if (!std::isfinite(start_time)) throw Misuse("the start time must be finite, not " + text_of(start_time));
        if (start_time != 0.0 && !description_.time_invariant)
            throw Misuse("the model starts at t = 0, not at t = " + text_of(start_time) +
                         ": its sources (Step, Ramp, Table) follow the model's own clock");
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (tolerance_defined && !(tolerance > 0.0 && tolerance < 1.0))
            throw Misuse("the tolerance must lie between 0 and 1, not " + text_of(tolerance));
        // The new values have to be in the members before the check, because experiment_overrides
        // reads them there. The old ones are kept to be put back when the engine refuses the
        // settings.
        const bool had_tolerance = tolerance_defined_, had_stop = stop_defined_;
        const double old_tolerance = tolerance_, old_stop = stop_time_;
        tolerance_defined_ = tolerance_defined;
        tolerance_ = tolerance;
        stop_defined_ = stop_defined;
        stop_time_ = stop_time;
        const double old_start = start_time_;
        start_time_ = start_time;
        try {  // the engine's check of run settings, with its words
            RunSettings checked = settings_of(model_);
            apply_overrides(experiment_overrides(), &checked);
        } catch (const ModelError& e) {
            tolerance_defined_ = had_tolerance, stop_defined_ = had_stop;
            tolerance_ = old_tolerance, stop_time_ = old_stop, start_time_ = old_start;
            throw Misuse(e.what());
        }
        return Status::ok;
    });
}

Status Instance::enter_initialization(const char* function) {
    return call(function, [&] {
        // Only the phase changes. The simulation is built by the first getter that needs it or at
        // the end of initialisation, so values set in between do not cost a rebuild each.
        phase_ = Phase::initialization;
        return Status::ok;
    });
}

Status Instance::exit_initialization(const char* function) {
    return call(function, [&] {
        // Done before the phase changes: if the simulation is refused with a Misuse, the instance
        // is still in initialisation mode and the values can be corrected.
        ensure_simulation();
        phase_ = interface_ == Interface::co_simulation ? Phase::step : Phase::event;
        return Status::ok;
    });
}

Status Instance::terminate(const char* function) {
    return call(function, [&] {
        // An instance that had already failed stays in the error state, and the error that finish
        // reports for it is not raised a second time.
        const bool failed = phase_ == Phase::error;
        phase_ = failed ? Phase::error : Phase::terminated;
        if (sim_) {
            const RunResult r = sim_->finish();
            if (!r.error.empty() && !failed) {
                fail_simulation();
                // Thrown as a plain runtime error, not a Misuse, so that call reports it with the
                // time at which it happened.
                throw std::runtime_error(r.error);
            }
            log(Status::ok, "logEvents", std::string(function) + ": " + r.summary);
            // Sentinels, mode switches, operating-envelope conditions and property-library errors.
            for (const std::string& note : r.notes) log(Status::warning, "logStatusWarning", std::string(function) + ": " + note);
        }
        return Status::ok;
    });
}

Status Instance::reset(const char* function) {
    return call(function, [&] {
        sim_.reset();
        indicators_.reset();
        // Parameters set by the importer go back to those of the model file. The log settings and
        // the saved states are left alone.
        model_ = pristine_;
        inputs_ = pristine_inputs_;
        phase_ = Phase::instantiated;
        tolerance_defined_ = stop_defined_ = false;
        start_time_ = 0.0;
        stale_ = false;
        t_ = 0.0;
        // Without a simulation there are no states; the next make_simulation gives the array its
        // size again.
        x_.clear();
        return Status::ok;
    });
}

// ---- values ----

const Variable& Instance::variable(std::uint32_t vr) const {
    // The one place where a value reference becomes a variable. Unknown numbers end as a Misuse,
    // so callers can use the result without a test.
    auto it = by_vr_.find(vr);
    if (it == by_vr_.end()) throw Misuse("unknown value reference " + std::to_string(vr));
    return description_.variables[it->second];
}

// Reads element k of a variable, counted from the variable's own first element: element 2 and k 1
// read entry 3 of the port. Except for inputs and parameters it needs a simulation, which
// values_of has made sure of.
double Instance::value_of(const Variable& v, int k) {
    switch (v.kind) {
    case Kind::input: return inputs_.at(v.ref)[static_cast<std::size_t>(v.element + k)];
    case Kind::parameter: return get_parameter(model_, v.ref);
    case Kind::output: return sim_->output(v.ref)[static_cast<std::size_t>(v.element + k)];
    case Kind::state:
        // In Model Exchange the importer's states count, which the engine has not seen until the
        // next evaluation.
        if (interface_ == Interface::model_exchange && v.state < static_cast<int>(x_.size())) return x_[v.state];
        return sim_->signal(v.ref);
    case Kind::derivative:
        if (interface_ == Interface::model_exchange && evaluated_ && v.state < static_cast<int>(dxdt_.size()))
            return dxdt_[v.state];
        return sim_->signal(v.ref);
    case Kind::local: return sim_->signal(v.ref);
    case Kind::indicator: {
        // Without indicators the value is 1.0. Otherwise the whole set is evaluated and one entry
        // taken, so reading all indicators through value references costs one evaluation for each.
        if (!indicators_) return 1.0;
        std::vector<double> z(indicators_->size());
        indicators_->evaluate(z.data());
        return static_cast<std::size_t>(v.state) < z.size() ? z[static_cast<std::size_t>(v.state)] : 1.0;
    }
    }
    return 0.0;
}

const Variable& Instance::typed_variable(std::uint32_t vr, bool integer) const {
    // Keeps the two number types apart: a mode asked for as a real, or a real asked for as an
    // integer, is refused with the name of the variable's actual type.
    const Variable& v = variable(vr);
    if (v.integer != integer) throw Misuse("'" + v.name + "' is " + (v.integer ? "an " : "a ") + type_name(v, fmi_version_) +
                                           " variable");
    return v;
}

// Works in two passes: the first checks every reference and counts the elements, the second reads.
// The values pointer is only tested for null here; the caller copies the result, so its array is
// untouched when anything throws.
std::vector<double> Instance::values_of(const std::uint32_t* vr, std::size_t nvr, const void* values,
                                        std::size_t nvalues, bool integer) {
    // FMI 3.0's independent variable: value reference 0, a Float64 readable whenever values are.
    const auto is_time = [&](std::uint32_t r) { return !integer && fmi_version_ >= 3 && r == 0; };
    if (nvr > 0 && (vr == nullptr || values == nullptr)) throw Misuse("null value-reference or value array");
    std::size_t needed = 0;
    bool needs_simulation = false;
    for (std::size_t i = 0; i < nvr; ++i) {
        if (is_time(vr[i])) {
            ++needed;
            continue;
        }
        const Variable& v = typed_variable(vr[i], integer);
        needed += static_cast<std::size_t>(v.count);
        // Inputs and parameters are answered from the instance's own copies, so they can be read
        // before there is a simulation.
        needs_simulation = needs_simulation || (v.kind != Kind::input && v.kind != Kind::parameter);
    }
    // References to variables with 1, 1 and 3 elements need an array of 5. A longer array is
    // refused as well as a shorter one.
    if (needed != nvalues)
        throw Misuse("the value references hold " + std::to_string(needed) + " values, the array has " +
                     std::to_string(nvalues));
    if (needs_simulation) {
        // During initialisation an outdated simulation is rebuilt first, so outputs follow the
        // parameters and inputs set just before.
        if (phase_ == Phase::initialization) ensure_simulation();
        if (!sim_) throw Misuse("there are no values before initialisation");
        // After a failure or termination the model is not evaluated again; the importer gets the
        // values the simulation last had.
        if (phase_ != Phase::error && phase_ != Phase::terminated) ensure_evaluated();
    }
    std::vector<double> out;
    out.reserve(nvalues);
    for (std::size_t i = 0; i < nvr; ++i) {
        if (is_time(vr[i])) {
            out.push_back(time());
            continue;
        }
        const Variable& v = variable(vr[i]);
        for (int k = 0; k < v.count; ++k) out.push_back(value_of(v, k));
    }
    return out;
}

Status Instance::get_real(const char* function, const std::uint32_t* vr, std::size_t nvr, double* values,
                          std::size_t nvalues) {
    return call(function, [&] {
        const std::vector<double> got = values_of(vr, nvr, values, nvalues, false);
        std::copy(got.begin(), got.end(), values);
        return Status::ok;
    });
}

Status Instance::get_integer(const char* function, const std::uint32_t* vr, std::size_t nvr, std::int32_t* values,
                             std::size_t nvalues) {
    return call(function, [&] {
        const std::vector<double> got = values_of(vr, nvr, values, nvalues, true);
        // A mode is a whole number; anything else (from a block that failed) is refused, never truncated,
        // and the call changes nothing.
        std::size_t k = 0;
        for (std::size_t i = 0; i < nvr; ++i) {
            const Variable& v = variable(vr[i]);
            // k runs through the flat array while i and e run through variables and elements, so
            // the message can name the variable. NaN fails the comparison with its rounded value;
            // infinity passes that and is caught by the size limit.
            for (int e = 0; e < v.count; ++e, ++k)
                if (!(got[k] == std::nearbyint(got[k]) && std::abs(got[k]) <= 2147483647.0))
                    throw Misuse("'" + v.name + "' holds " + text_of(got[k]) + ", not a whole number");
        }
        for (std::size_t i = 0; i < got.size(); ++i) values[i] = static_cast<std::int32_t>(got[i]);
        return Status::ok;
    });
}

Status Instance::set_integer(const char* function, const std::uint32_t* vr, std::size_t nvr) {
    return call(function, [&] {
        if (nvr > 0 && vr == nullptr) throw Misuse("null value-reference array");
        // The loop ends in its first round, since integer variables are modes and cannot be set.
        // typed_variable comes first, so a real or unknown reference gets its own message.
        for (std::size_t i = 0; i < nvr; ++i) {
            const Variable& v = typed_variable(vr[i], true);
            throw Misuse("'" + v.name + "' is " + (v.kind == Kind::output ? "an output" : "a calculated variable") +
                         " and cannot be set");
        }
        return Status::ok;
    });
}

Status Instance::set_real(const char* function, const std::uint32_t* vr, std::size_t nvr, const double* values,
                          std::size_t nvalues) {
    return call(function, [&] {
        if (nvr > 0 && (vr == nullptr || values == nullptr)) throw Misuse("null value-reference or value array");
        std::size_t needed = 0;
        for (std::size_t i = 0; i < nvr; ++i) {
            // Tested before the lookup, so the importer is told what reference 0 means rather than
            // that it is unknown.
            if (fmi_version_ >= 3 && vr[i] == 0) throw Misuse("'time' is the independent variable and cannot be set");
            const Variable& v = typed_variable(vr[i], false);
            needed += static_cast<std::size_t>(v.count);
            if (v.kind != Kind::input && v.kind != Kind::parameter)
                throw Misuse("'" + v.name + "' is " + (v.kind == Kind::output ? "an output" : "a calculated variable") +
                             " and cannot be set");
            // The simulation is built from the parameters. After initialisation a new value would
            // not reach it, so the call is refused.
            if (v.kind == Kind::parameter && phase_ != Phase::instantiated && phase_ != Phase::initialization)
                throw Misuse("'" + v.name + "' is a fixed parameter: it can be set only before initialisation ends");
        }
        if (needed != nvalues)
            throw Misuse("the value references hold " + std::to_string(needed) + " values, the array has " +
                         std::to_string(nvalues));
        for (std::size_t i = 0; i < nvalues; ++i)
            if (!std::isfinite(values[i])) throw Misuse("value " + text_of(values[i]) + " is not finite");
        // Check every value before taking any: a refused call changes nothing.
        Model model = model_;
        // Parameters and inputs are changed on copies, since set_parameter may refuse a value in
        // the middle of the list.
        std::map<std::string, std::vector<double>> inputs = inputs_;
        std::vector<std::string> changed_ports;
        std::size_t in = 0;
        for (std::size_t i = 0; i < nvr; ++i) {
            const Variable& v = variable(vr[i]);
            if (v.kind == Kind::parameter) {
                try {
                    set_parameter(model, v.ref, values[in++]);
                } catch (const std::exception& e) {
                    throw Misuse(e.what());
                }
                continue;
            }
            auto& port = inputs.at(v.ref);
            // One reference takes v.count values in a row from the array, and in stands on the
            // first value of the next reference.
            for (int k = 0; k < v.count; ++k) port[static_cast<std::size_t>(v.element + k)] = values[in++];
            changed_ports.push_back(v.ref);
        }
        const bool parameters_changed = nvr > 0 && std::any_of(vr, vr + nvr, [&](std::uint32_t r) {
            return variable(r).kind == Kind::parameter;
        });
        if (parameters_changed) model_ = std::move(model);
        inputs_ = std::move(inputs);
        if (!sim_) return Status::ok;
        if (phase_ == Phase::initialization || phase_ == Phase::instantiated) {
            // Before initialisation ends the simulation is only marked as outdated. Many set calls
            // in a row then lead to one rebuild, at the next getter that needs it or when the mode
            // is left.
            if (parameters_changed || !changed_ports.empty()) stale_ = true;
            return Status::ok;
        }
        // Each port is passed whole with its final values. A port set through several references
        // appears several times in the list and gets the same vector again.
        for (const std::string& port : changed_ports) sim_->set_input(port, inputs_.at(port));
        if (interface_ == Interface::model_exchange && !changed_ports.empty()) {
            // The engine did its latest step again with the new input; that may have moved the states.
            evaluated_ = false;
            std::vector<double> x(x_.size());
            sim_->get_states(x.data());
            // In event mode moved states are taken over and flagged for update_discrete_states to
            // report. In continuous-time mode the importer's own states are kept, as its solver
            // does not expect them to jump.
            if (x != x_ && phase_ == Phase::event) {
                x_ = x;
                states_changed_ = true;
            }
        }
        return Status::ok;
    });
}

Status Instance::no_such_variables(const char* function, const std::uint32_t* vr, std::size_t nvr) {
    return call(function, [&] {
                    // Asking for no variables is not an error, even for a type the FMU has none
                    // of.
                    if (nvr == 0) return Status::ok;
                    if (vr == nullptr) throw Misuse("null value-reference array");
                    const Variable& v = variable(vr[0]);
                    throw Misuse("'" + v.name + "' is " + (v.integer ? "an " : "a ") + type_name(v, fmi_version_) +
                                 " variable");
                });
}

Status Instance::unsupported(const char* function, const char* why) {
    // The return type has to be written out: the body only throws, so it would be deduced as void,
    // which call cannot return as a Status. The phase is checked first, so in a wrong phase that
    // is the reason given.
    return call(function, [&]() -> Status {
        throw Misuse(std::string("not supported by this FMU") + (why ? std::string(" (") + why + ")" : ""));
    });
}

// ---- Co-Simulation ----

Status Instance::do_step(const char* function, double current_time, double step) {
    return call(function, [&] {
        if (interface_ != Interface::co_simulation) throw Misuse("this is a Model Exchange instance");
        if (!std::isfinite(current_time) || !std::isfinite(step) || step < 0.0)
            throw Misuse("the step from t = " + text_of(current_time) + " must be finite and not negative, not " + text_of(step));
        const double now = time();
        // Allows for rounding in the importer's sum of steps: at t = 100 the two times may differ
        // by 1e-7, below 1 by 1e-9.
        if (std::abs(current_time - now) > 1e-9 * std::max(1.0, std::abs(now)))
            throw Misuse("the step starts at t = " + text_of(current_time) + " but the FMU is at t = " + text_of(now));
        const double target = current_time + step;
        // The same margin is used at the stop time, so a last step that overshoots by rounding is
        // accepted. A step of length 0 passes all the checks.
        if (stop_defined_ && target > stop_time_ + 1e-9 * std::max(1.0, stop_time_))
            throw Misuse("the step to t = " + text_of(target) + " goes beyond the stop time " + text_of(stop_time_));
        // Without a stop time the run ends at a far limit: a step past it is refused, never cut short.
        const double limit = start_time_ + sim_->stop_time();
        if (target > limit + 1e-9 * std::max(1.0, limit))
            throw Misuse("the step to t = " + text_of(target) + " goes beyond the model's limit t = " + text_of(limit) +
                         " (set a stop time to go further)");
        // The accepted overshoot is cut off here: with a stop time of 10, a target of 10.000000005
        // lies within the margin of 1e-8 and the engine is sent to 10.
        sim_->advance_to(std::min(target - start_time_, sim_->stop_time()));
        return Status::ok;
    });
}

// ---- Model Exchange ----

Status Instance::set_time(const char* function, double t) {
    return call(function, [&] {
        if (!std::isfinite(t)) throw Misuse("the time must be finite, not " + text_of(t));
        const double engine_t = t - start_time_;
        // A solver may go back within its present step but not before the last completed one,
        // which the blocks have already acted on. With that step at t = 2 the limit lies 2e-9
        // lower.
        if (engine_t < last_major_time_ - 1e-9 * std::max(1.0, std::abs(last_major_time_)))
            throw Misuse("t = " + text_of(t) + " lies before the last completed step at t = " +
                         text_of(start_time_ + last_major_time_));
        t_ = engine_t;
        // The engine is not touched yet; ensure_evaluated passes time and states together.
        evaluated_ = false;
        return Status::ok;
    });
}

Status Instance::set_states(const char* function, const double* x, std::size_t nx) {
    return call(function, [&] {
        if (nx != x_.size())
            throw Misuse("the model has " + std::to_string(x_.size()) + " continuous states, given " + std::to_string(nx));
        if (nx > 0 && x == nullptr) throw Misuse("null state array");
        // The whole array is checked before the copy, so a refused call leaves the earlier states
        // in place.
        for (std::size_t i = 0; i < nx; ++i)
            if (!std::isfinite(x[i])) throw Misuse("state " + std::to_string(i) + " = " + text_of(x[i]) + " is not finite");
        std::copy(x, x + nx, x_.begin());
        evaluated_ = false;
        return Status::ok;
    });
}

Status Instance::get_states(const char* function, double* x, std::size_t nx) {
    return call(function, [&] {
                    // The state array has its size and initial values only once the simulation is
                    // made, so this comes before the comparison of sizes.
                    if (phase_ == Phase::initialization) ensure_simulation();
                    if (nx != x_.size())
                        throw Misuse("the model has " + std::to_string(x_.size()) + " continuous states, asked for " +
                                     std::to_string(nx));
                    if (nx > 0 && x == nullptr) throw Misuse("null state array");
                    std::copy(x_.begin(), x_.end(), x);
                    return Status::ok;
                });
}

Status Instance::get_derivatives(const char* function, double* dxdt, std::size_t nx) {
    return call(function, [&] {
        if (phase_ == Phase::initialization) ensure_simulation();
        if (nx != x_.size())
            throw Misuse("the model has " + std::to_string(x_.size()) + " continuous states, asked for " +
                         std::to_string(nx) + " derivatives");
        if (nx > 0 && dxdt == nullptr) throw Misuse("null derivative array");
        // After termination or failure the derivatives of the last evaluation are returned without
        // a new one.
        if (phase_ != Phase::terminated && phase_ != Phase::error) ensure_evaluated();
        std::copy(dxdt_.begin(), dxdt_.end(), dxdt);
        return Status::ok;
    });
}

Status Instance::directional_derivative(const char* function, const std::uint32_t* unknowns, std::size_t nunknowns,
                                        const std::uint32_t* knowns, std::size_t nknowns, const double* seed,
                                        std::size_t nseed, double* sensitivity, std::size_t nsensitivity) {
    return call(function, [&] {
        if ((nunknowns > 0 && (unknowns == nullptr || sensitivity == nullptr)) || (nknowns > 0 && (knowns == nullptr || seed == nullptr)))
            throw Misuse("null value-reference or value array");
        std::vector<const Variable*> out, in;
        std::size_t n_out = 0, n_in = 0;
        // The comma expression appends the variable first and then reads its count from the new
        // last element. The pointers lead into description_, which stays unchanged, so they remain
        // valid for the call.
        for (std::size_t i = 0; i < nunknowns; ++i) n_out += static_cast<std::size_t>((out.emplace_back(&variable(unknowns[i])), out.back()->count));
        for (std::size_t i = 0; i < nknowns; ++i) n_in += static_cast<std::size_t>((in.emplace_back(&variable(knowns[i])), in.back()->count));
        for (const auto* list : {&out, &in})
            for (const Variable* v : *list)
                if (v->integer)
                    throw Misuse("'" + v->name + "' is an " + type_name(*v, fmi_version_) +
                                 " variable: directional derivatives are of " + (fmi_version_ >= 3 ? "Float64" : "Real") +
                                 " variables");
        if (n_out != nsensitivity || n_in != nseed)
            throw Misuse("the value references hold " + std::to_string(n_in) + " knowns and " + std::to_string(n_out) +
                         " unknowns, the arrays " + std::to_string(nseed) + " and " + std::to_string(nsensitivity));
        ensure_simulation();
        // In Model Exchange after initialisation the derivative is taken at the importer's time
        // and states. In the other cases the engine's own time is passed with an empty state
        // vector.
        const bool exchange = interface_ == Interface::model_exchange && phase_ != Phase::initialization;
        try {
            // The namespace is needed because inside this method the bare name would find the
            // method itself.
            fmu::directional_derivative(*sim_, exchange ? t_ : sim_->time(), exchange ? x_ : std::vector<double>{}, out, in,
                                        seed, sensitivity);
        } catch (const DirectionalMisuse& e) {
            throw Misuse(e.what());
        }
        return Status::ok;
    });
}

Status Instance::get_nominals(const char* function, double* nominals, std::size_t nx) {
    return call(function, [&] {
                    // Compared with the declared number of states, not with x_, which is empty
                    // before the simulation is made. For the same reason missing nominals are
                    // given as 1.0.
                    if (nx != num_states())
                        throw Misuse("the model has " + std::to_string(num_states()) + " continuous states, asked for " +
                                     std::to_string(nx) + " nominal values");
                    if (nx > 0 && nominals == nullptr) throw Misuse("null array");
                    for (std::size_t i = 0; i < nx; ++i) nominals[i] = i < nominals_.size() ? nominals_[i] : 1.0;
                    return Status::ok;
                });
}

Status Instance::get_event_indicators(const char* function, double* indicators, std::size_t ni) {
    return call(function, [&] {
        if (ni != num_event_indicators())
            throw Misuse("the model has " + std::to_string(num_event_indicators()) + " event indicators, asked for " +
                         std::to_string(ni));
        // Returned before the pointer test, since a model without indicators may be asked with a
        // null array.
        if (ni == 0) return Status::ok;
        if (indicators == nullptr) throw Misuse("null indicator array");
        if (phase_ == Phase::initialization) ensure_simulation();
        if (!indicators_) throw Misuse("there are no event indicators before initialisation");
        // The indicators are computed from the engine's signals, so these must belong to the
        // present time and states first.
        if (phase_ != Phase::terminated && phase_ != Phase::error) ensure_evaluated();
        indicators_->evaluate(indicators);
        return Status::ok;
    });
}

Status Instance::enter_event_mode(const char* function) {
    return call(function, [&] {
        // Only the phase changes here; the work of the event is done in update_discrete_states.
        phase_ = Phase::event;
        return Status::ok;
    });
}

Status Instance::enter_continuous_mode(const char* function) {
    return call(function, [&] {
        phase_ = Phase::continuous;
        return Status::ok;
    });
}

Status Instance::completed_step(const char* function, bool* enter_event_mode, bool* terminate) {
    return call(function, [&] {
        // The engine last saw the time and states of some evaluation, perhaps a trial point of the
        // solver, so the accepted ones are written before the step is completed.
        sim_->set_time_and_states(t_, x_.data());
        const bool changed = sim_->complete_step();
        // Moves the limit below which set_time refuses to go back.
        last_major_time_ = t_;
        std::vector<double> x(x_.size());
        sim_->get_states(x.data());
        evaluated_ = false;
        if (changed) {
            states_changed_ = true;
            log(Status::ok, "logEvents", std::string(function) + ": the blocks changed their states at t = " + text_of(time()));
        }
        // The states are read back because completing the step may have changed them, and the
        // importer must go on from the new values. The flag stays set until update_discrete_states
        // has reported it.
        x_ = x;
        if (enter_event_mode) *enter_event_mode = changed;
        if (terminate) *terminate = false;
        return Status::ok;
    });
}

Status Instance::update_discrete_states(const char* function, bool* needs_update, bool* terminate, bool* states_changed,
                                        bool* next_event_defined, double* next_event_time) {
    return call(function, [&] {
        // A time event the importer stopped at without a completed step there (or the first event after
        // initialisation at a later start): the blocks' step at this time.
        if (t_ > last_major_time_) {
            sim_->set_time_and_states(t_, x_.data());
            if (sim_->complete_step()) states_changed_ = true;
            last_major_time_ = t_;
            sim_->get_states(x_.data());
            evaluated_ = false;
        }
        if (needs_update) *needs_update = false;
        if (terminate) *terminate = false;
        if (states_changed) *states_changed = states_changed_;
        // Cleared once it is handed over, so a second call in the same event reports no change
        // unless there is a new one.
        states_changed_ = false;
        sim_->set_time_and_states(t_, x_.data());
        const double next = sim_->next_breakpoint();
        // A breakpoint at the present time would stop the importer again at once, and one at or
        // after the stop time is not reached, so neither is announced.
        const bool defined = next > t_ && next < sim_->stop_time();
        if (next_event_defined) *next_event_defined = defined;
        // Back on the importer's clock: with start time 10, a breakpoint at 2.5 is announced as
        // 12.5.
        if (next_event_time) *next_event_time = defined ? start_time_ + next : 0.0;
        evaluated_ = false;
        return Status::ok;
    });
}

// ---- saved states ----

std::vector<double> Instance::parameter_values() const {
    std::vector<double> values;
    for (const ParameterInfo& p : list_parameters(model_)) values.push_back(p.value);
    return values;
}

Status Instance::get_state(const char* function, SavedState** state) {
    return call(function, [&] {
        if (state == nullptr) throw Misuse("null state pointer");
        // A state saved during initialisation must hold a simulation that follows the latest
        // parameters and inputs, otherwise check_state would refuse it later.
        if (phase_ == Phase::initialization) ensure_simulation();
        auto s = std::make_unique<SavedState>();
        s->phase = phase_;
        s->start_time = start_time_;
        const bool running_cs = interface_ == Interface::co_simulation && sim_ && sim_->initialized();
        // In Co-Simulation do_step moves the engine's clock and not t_, so the time is taken from
        // the engine there.
        s->t = running_cs ? sim_->time() : t_;
        s->last_major_time = running_cs ? s->t : last_major_time_;
        s->states_changed = states_changed_;
        s->x = x_;
        s->parameters = parameter_values();
        s->inputs = inputs_;
        // After a failure or termination the simulation cannot be continued: the state then only
        // says so when set.  Before initialisation it holds the parameters and inputs alone.
        if (sim_ && sim_->initialized() && phase_ != Phase::terminated && phase_ != Phase::error) {
            s->snapshot = sim_->snapshot();
            s->has_snapshot = true;
        }
        // A state this instance handed out before is overwritten; anything else is taken as output only.
        if (auto it = states_.find(*state); it != states_.end()) {
            **state = std::move(*s);
            return Status::ok;
        }
        // Entered in the set before release gives up ownership: if the insertion throws, the
        // unique_ptr still deletes the state.
        states_.insert(s.get());
        *state = s.release();
        return Status::ok;
    });
}

// Everything a state holds is checked before any of it is taken: a refused state changes nothing.
void Instance::check_state(const SavedState& s) const {
    const auto finite = [](const std::vector<double>& v) {
        return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
    };
    if (s.phase == Phase::terminated || s.phase == Phase::error)
        throw Misuse(std::string("the state was saved in ") + phase_name(s.phase) + " and cannot be continued");
    // From initialisation on, a state can be continued only with the engine's snapshot. In the
    // instantiated state the parameters and inputs are enough.
    if (s.phase != Phase::instantiated && !s.has_snapshot) throw Misuse("the state holds no simulation");
    const bool co = interface_ == Interface::co_simulation;
    // Step mode exists only in Co-Simulation, event and continuous-time mode only in Model
    // Exchange, so these phases reveal the interface that saved the state.
    if ((co && (s.phase == Phase::event || s.phase == Phase::continuous)) || (!co && s.phase == Phase::step))
        throw Misuse("the state was saved by an instance of the other interface");
    if (!std::isfinite(s.start_time) || !std::isfinite(s.t) || !std::isfinite(s.last_major_time))
        throw Misuse("the state's time is not finite");
    if (s.start_time != 0.0 && !description_.time_invariant) throw Misuse("the state starts at another time than the model");
    if (std::abs(s.start_time) > 1e15) throw Misuse("the state's start time " + text_of(s.start_time) + " is out of range");
    // The last completed step may not lie after the state's time, apart from a rounding margin of
    // 1e-9 or, above t = 1, that part of t.
    if (s.t < 0.0 || s.last_major_time < 0.0 || s.last_major_time > s.t + 1e-9 * std::max(1.0, s.t))
        throw Misuse("the state's time t = " + text_of(s.start_time + s.t) + " is out of range");
    if (stop_defined_ && s.start_time + s.t > stop_time_ * (1.0 + 1e-12))
        throw Misuse("the state's time t = " + text_of(s.start_time + s.t) + " lies beyond the stop time " + text_of(stop_time_));
    // In Co-Simulation the time is held twice, in the state and in the snapshot, and the two must
    // agree. In Model Exchange the importer's time may be ahead of the engine's, so they are not
    // compared.
    if (s.has_snapshot && co && std::abs(s.snapshot.time() - s.t) > 1e-9 * std::max(1.0, s.t))
        throw Misuse("the state's time does not match its simulation");
    // A state saved before initialisation may have no continuous states at all; in later phases
    // their number must be the model's.
    if ((s.phase == Phase::instantiated ? !s.x.empty() && s.x.size() != num_states() : s.x.size() != num_states()) ||
        s.inputs.size() != inputs_.size() || s.parameters.size() != parameter_values().size())
        throw Misuse("the state belongs to another model");
    for (const auto& [port, values] : s.inputs) {
        auto it = inputs_.find(port);
        if (it == inputs_.end() || it->second.size() != values.size()) throw Misuse("the state belongs to another model");
        if (!finite(values)) throw Misuse("the state's input '" + port + "' is not finite");
    }
    if (!finite(s.x)) throw Misuse("the state's continuous states are not finite");
    if (!finite(s.parameters)) throw Misuse("the state's parameters are not finite");
    // The same rule as in set_real: after initialisation the parameters are fixed, so a state may
    // not bring in others by another way.
    if (s.parameters != parameter_values() && phase_ != Phase::instantiated && phase_ != Phase::initialization)
        throw Misuse("the state was saved with other parameter values");
}

// Takes a checked state: the simulation is made anew from the state's parameters and inputs and the
// snapshot restored into it, so that nothing of what the instance did since (or of a failure) remains.
void Instance::apply_state(const SavedState& s) {
    const std::vector<ParameterInfo> params = list_parameters(model_);
    // Parameters, inputs and start time come first, because make_simulation reads them from the
    // members.
    if (s.parameters != parameter_values())
        for (std::size_t i = 0; i < params.size(); ++i) set_parameter(model_, params[i].name, s.parameters[i]);
    inputs_ = s.inputs;
    start_time_ = s.start_time;
    phase_ = s.phase;
    if (s.phase == Phase::instantiated) {
        sim_.reset();
        indicators_.reset();
        stale_ = false;
        return;
    }
    make_simulation(false);
    // Restored after the new simulation has its inputs. The members of the importer's side follow,
    // since make_simulation(false) leaves them alone.
    sim_->restore(s.snapshot);
    t_ = s.t;
    last_major_time_ = s.last_major_time;
    states_changed_ = s.states_changed;
    x_ = s.x;
    dxdt_.assign(x_.size(), 0.0);
    set_nominals();
    // Derivatives are not part of a saved state. They are zeroed above and computed at the next
    // request.
    evaluated_ = false;
}

Status Instance::set_state(const char* function, const SavedState* s) {
    return call(function, [&] {
        if (s == nullptr) throw Misuse("null state");
        // The set is searched by address before the state is read, so a freed handle is refused
        // without being followed. The const_cast serves only this search.
        if (states_.count(const_cast<SavedState*>(s)) == 0) throw Misuse("not a state of this instance (freed, or never got)");
        check_state(*s);
        // What the instance was, to go back to when the simulation refuses the snapshot.
        SavedState before;
        before.phase = phase_;
        const Model model_before = model_;
        const auto inputs_before = inputs_;
        const double start_before = start_time_;
        // A simulation that has ended cannot be continued, so there is nothing to go back to. In
        // that case only the model, inputs, start time and phase are put back.
        const bool can_return = sim_ && sim_->initialized() && phase_ != Phase::terminated && phase_ != Phase::error;
        if (can_return) {
            before.snapshot = sim_->snapshot();
            before.has_snapshot = true;
            before.t = t_;
            before.last_major_time = last_major_time_;
            before.states_changed = states_changed_;
            before.x = x_;
            before.parameters = parameter_values();
            before.inputs = inputs_;
            before.start_time = start_time_;
        }
        try {
            apply_state(*s);
        } catch (const std::exception& e) {
            model_ = model_before;
            inputs_ = inputs_before;
            start_time_ = start_before;
            phase_ = before.phase;
            sim_.reset();
            indicators_.reset();
            if (can_return) apply_state(before);
            throw Misuse(std::string("the state does not fit this model: ") + e.what());
        }
        return Status::ok;
    });
}

Status Instance::free_state(const char* function, SavedState** state) {
    return call(function, [&] {
        // Freeing nothing is fine, so an importer may free a variable it has set to null.
        if (state == nullptr || *state == nullptr) return Status::ok;
        auto it = states_.find(*state);
        if (it == states_.end()) throw Misuse("not a state of this instance (freed already, or never got)");
        // Removed from the set before the deletion, so that the destructor does not delete it
        // again.
        states_.erase(it);
        delete *state;
        *state = nullptr;
        return Status::ok;
    });
}

namespace {

// Appends values as the machine holds them in memory, without converting the byte order, so the
// bytes suit the same kind of machine. Reader must read in exactly the order in which they were
// written.
class Writer {
public:
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void number(double x) { bytes(&x, sizeof x); }
    void count(std::size_t n) {
        // Counts are written with 64 bits whatever the width of size_t.
        const std::uint64_t v = n;
        bytes(&v, sizeof v);
    }
    // The count goes before the values: three numbers take 8 + 24 = 32 bytes.
    void numbers(const std::vector<double>& v) {
        count(v.size());
        if (!v.empty()) bytes(v.data(), sizeof(double) * v.size());
    }
    void text(const std::string& s) {
        count(s.size());
        bytes(s.data(), s.size());
    }
    std::vector<std::uint8_t> out;
};

// Reads from bytes that may be damaged or cut short: each read is checked against what is left and
// throws a Misuse. The bytes are not copied, so they must outlive the reader.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    void bytes(void* out, std::size_t n) {
        // Compared by subtraction, since pos_ is at most n_, while a sum of pos_ and a huge n
        // could wrap around.
        if (n > n_ - pos_) throw Misuse("the serialised state is cut short");
        std::memcpy(out, p_ + pos_, n);
        pos_ += n;
    }
    double number() {
        double x;
        bytes(&x, sizeof x);
        return x;
    }
    std::size_t count(std::size_t limit) {
        std::uint64_t v;
        bytes(&v, sizeof v);
        // Compared as 64 bits before the conversion, and bounded by the bytes left, so a damaged
        // count cannot ask for a huge allocation.
        if (v > limit || v > n_ - pos_) throw Misuse("the serialised state is damaged");
        return static_cast<std::size_t>(v);
    }
    std::vector<double> numbers() {
        // The limit is worked out before the count itself is read: with 24 bytes left it is 3. A
        // count of 3 then passes, but only 16 bytes remain, and the read below refuses it.
        std::vector<double> v(count((n_ - pos_) / sizeof(double)));
        if (!v.empty()) bytes(v.data(), sizeof(double) * v.size());
        return v;
    }
    std::string text() {
        std::string s(count(n_ - pos_), '\0');
        if (!s.empty()) bytes(s.data(), s.size());
        return s;
    }
    std::size_t left() const { return n_ - pos_; }
    const std::uint8_t* here() const { return p_ + pos_; }

private:
    const std::uint8_t* p_;
    std::size_t n_, pos_ = 0;
};

// The order here is the format and deserialize repeats it. Without snapshot, states and inputs,
// and with two parameters, the length is 8 + 40 + 8 + 24 + 8 + 8 = 96 bytes.
std::vector<std::uint8_t> serialised(const SavedState& s) {
    Writer w;
    w.bytes(kStateMagic, sizeof kStateMagic);
    // Phase and flags are written as doubles like the other numbers, so deserialize has to check
    // that the phase is a whole number in range.
    w.number(static_cast<double>(s.phase));
    w.number(s.start_time);
    w.number(s.t);
    w.number(s.last_major_time);
    w.number(s.states_changed ? 1.0 : 0.0);
    w.numbers(s.x);
    w.numbers(s.parameters);
    w.count(s.inputs.size());
    for (const auto& [port, values] : s.inputs) {
        w.text(port);
        w.numbers(values);
    }
    w.number(s.has_snapshot ? 1.0 : 0.0);
    if (s.has_snapshot) {
        const std::vector<std::uint8_t> snap = s.snapshot.bytes();
        w.count(snap.size());
        w.bytes(snap.data(), snap.size());
    }
    // A member of a local object is not moved by a plain return, so the move is written out to
    // avoid copying the bytes.
    return std::move(w.out);
}

}  // namespace

// Serialises the whole state just to measure it, so the size agrees with what serialize produces
// for the same content.
Status Instance::serialized_size(const char* function, const SavedState* state, std::size_t* size) {
    return call(function, [&] {
                    if (state == nullptr || size == nullptr) throw Misuse("null state or size");
                    if (states_.count(const_cast<SavedState*>(state)) == 0) throw Misuse("not a state of this instance");
                    *size = serialised(*state).size();
                    return Status::ok;
                });
}

Status Instance::serialize(const char* function, const SavedState* state, std::uint8_t* bytes, std::size_t size) {
    return call(function, [&] {
                    if (state == nullptr || (size > 0 && bytes == nullptr)) throw Misuse("null state or byte array");
                    if (states_.count(const_cast<SavedState*>(state)) == 0) throw Misuse("not a state of this instance");
                    const std::vector<std::uint8_t> b = serialised(*state);
                    // The size must match exactly. This also covers a null array with size 0,
                    // because a serialised state has at least its opening bytes.
                    if (b.size() != size)
                        throw Misuse("the state takes " + std::to_string(b.size()) + " bytes, the array has " +
                                     std::to_string(size));
                    std::memcpy(bytes, b.data(), b.size());
                    return Status::ok;
                });
}

// Builds the state from the bytes and checks only their form. Whether it suits the model is left
// to check_state when the state is set, so a state can be taken in here and refused there.
Status Instance::deserialize(const char* function, const std::uint8_t* bytes, std::size_t size, SavedState** state) {
    return call(function, [&] {
                    if (state == nullptr || (size > 0 && bytes == nullptr)) throw Misuse("null state or byte array");
                    Reader r(bytes, size);
                    char magic[sizeof kStateMagic];
                    r.bytes(magic, sizeof magic);
                    if (std::memcmp(magic, kStateMagic, sizeof magic) != 0) throw Misuse("not a serialised state of this FMU");
                    auto s = std::make_unique<SavedState>();
                    const double phase = r.number();
                    // Checked before the cast, since not every number is a phase. NaN fails the
                    // negated range, and 2.5 is caught by the comparison with its whole part.
                    // Phase::error is the upper limit, so a phase numbered above it would be
                    // refused.
                    if (!(phase >= 0.0 && phase <= static_cast<double>(Phase::error))) throw Misuse("the serialised state is damaged");
                    if (phase != std::trunc(phase)) throw Misuse("the serialised state is damaged");
                    s->phase = static_cast<Phase>(static_cast<int>(phase));
                    s->start_time = r.number();
                    s->t = r.number();
                    s->last_major_time = r.number();
                    s->states_changed = r.number() != 0.0;
                    s->x = r.numbers();
                    s->parameters = r.numbers();
                    const std::size_t ports = r.count(r.left());
                    for (std::size_t i = 0; i < ports; ++i) {
                        std::string port = r.text();
                        s->inputs[port] = r.numbers();
                    }
                    s->has_snapshot = r.number() != 0.0;
                    if (s->has_snapshot) {
                        const std::size_t n = r.count(r.left());
                        try {
                            // The snapshot is read in place from the caller's bytes; count has
                            // made sure that n of them are there. The reader itself has not moved,
                            // so the same n bytes are skipped afterwards.
                            s->snapshot = Snapshot::from_bytes(std::span<const std::uint8_t>(r.here(), n));
                        } catch (const std::exception& e) {
                            throw Misuse(e.what());
                        }
                        std::vector<std::uint8_t> skip(n);
                        r.bytes(skip.data(), n);
                    }
                    // Leftover bytes mean that the lengths inside do not fit the array, so the
                    // state is refused although every part could be read.
                    if (r.left() != 0) throw Misuse("the serialised state has bytes beyond its end");
                    // Output only: whatever *state held (an importer's uninitialised variable) is not freed.
                    states_.insert(s.get());
                    *state = s.release();
                    return Status::ok;
                });
}

}  // namespace refsim::fmu
