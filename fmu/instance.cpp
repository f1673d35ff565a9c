#include "instance.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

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
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr)
        throw std::runtime_error("cannot find the FMU's binaries folder");
    return fs::absolute(info.dli_fname).parent_path();
}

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

std::string text_of(double x) {
    std::ostringstream o;
    o.precision(17);
    o << x;
    return o.str();
}

// A far stop time for a run whose end the importer leaves open, within the engine's limit on logging times.
double open_stop_time(double output_interval) {
    return output_interval > 0.0 ? std::min(1e12, output_interval * 1e14) : 1e12;
}

constexpr char kStateMagic[8] = {'R', 'S', 'F', 'M', 'U', 'S', 'T', '1'};

}  // namespace

struct SavedState {
    Phase phase = Phase::instantiated;
    double t = 0.0, last_major_time = 0.0;
    bool states_changed = false, evaluated = false;
    std::vector<double> x, parameters;
    std::map<std::string, std::vector<double>> inputs;
    bool has_snapshot = false;
    Snapshot snapshot;
};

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
    for (std::size_t i = 0; i < description_.variables.size(); ++i) {
        const Variable& v = description_.variables[i];
        by_vr_[v.vr] = i;
        if (v.kind == Kind::input) {
            auto& values = pristine_inputs_[v.ref];
            if (values.size() < static_cast<std::size_t>(v.element + v.count)) values.resize(v.element + v.count, 0.0);
            for (int k = 0; k < v.count && k < static_cast<int>(v.start.size()); ++k) values[v.element + k] = v.start[k];
        }
    }
    pristine_ = load_model(resources / description_.model_file);
    model_ = pristine_;
    inputs_ = pristine_inputs_;
}

Instance::~Instance() = default;

void Instance::log(Status status, const char* category, const std::string& message) {
    if (!logger_) return;
    if (status == Status::error || status == Status::warning || logging_on_) logger_(status, category, message);
}

Status Instance::misuse(const std::string& message) {
    last_error_ = message;
    log(Status::error, "logStatusError", message);
    return Status::error;
}

std::string Instance::phase_text() const { return phase_name(phase_); }

double Instance::time() const {
    if (interface_ == Interface::model_exchange) return t_;
    return sim_ ? sim_->time() : 0.0;
}

template <class Body>
Status Instance::call(const char* function, std::initializer_list<Phase> allowed, Body&& body) {
    if (std::find(allowed.begin(), allowed.end(), phase_) == allowed.end())
        return misuse(std::string(function) + " is not allowed in " + phase_text());
    try {
        return body();
    } catch (const Misuse& e) {
        return misuse(std::string(function) + ": " + e.what());
    } catch (const std::exception& e) {
        phase_ = Phase::error;
        return misuse(std::string(function) + " at t = " + text_of(time()) + ": " + e.what());
    } catch (...) {
        phase_ = Phase::error;
        return misuse(std::string(function) + ": an unknown failure");
    }
}

// ---- the simulation ----

void Instance::make_simulation(bool initialize) {
    sim_.reset();
    RunSettings settings = settings_of(model_, experiment_overrides());
    settings.sink = nullptr;
    sim_ = std::make_unique<Simulation>(model_, settings, std::vector<fs::path>{plugins_});
    for (const auto& [port, values] : inputs_) sim_->set_input(port, values);
    stale_ = false;
    if (!initialize) return;
    sim_->initialize();
    t_ = sim_->time();
    last_major_time_ = t_;
    x_.assign(static_cast<std::size_t>(sim_->num_states()), 0.0);
    dxdt_.assign(x_.size(), 0.0);
    sim_->get_states(x_.data());
    nominals_.assign(x_.size(), 1.0);
    for (std::size_t i = 0; i < x_.size(); ++i)
        if (std::abs(x_[i]) > 1.0) nominals_[i] = std::abs(x_[i]);  // P in Pa, h in J/kg: their own scale
    evaluated_ = false;
    states_changed_ = false;
}

// The experiment's stop time (without one, a time the run does not reach) and, in Co-Simulation, its
// tolerance as the solver's relative tolerance.
RunOverrides Instance::experiment_overrides() const {
    RunOverrides o;
    o.stop_time = stop_defined_ ? stop_time_ : open_stop_time(settings_of(model_).output_interval);
    if (tolerance_defined_ && interface_ == Interface::co_simulation) o.rel_tol = tolerance_;
    return o;
}

void Instance::ensure_simulation() {
    if (!sim_ || stale_ || !sim_->initialized()) make_simulation(true);
}

void Instance::ensure_evaluated() {
    if (interface_ != Interface::model_exchange || evaluated_) return;
    if (phase_ != Phase::continuous && phase_ != Phase::event) return;
    sim_->set_time_and_states(t_, x_.data());
    if (!sim_->evaluate_derivatives(dxdt_.data())) throw SimulationError(sim_->last_problem());
    evaluated_ = true;
}

// ---- the state machine ----

Status Instance::setup_experiment(bool tolerance_defined, double tolerance, double start_time, bool stop_defined,
                                  double stop_time) {
    return call("setting up the experiment", {Phase::instantiated}, [&] {
        if (start_time != 0.0)
            throw Misuse("the model starts at t = 0, not at t = " + text_of(start_time));
        if (tolerance_defined && !(tolerance > 0.0 && tolerance < 1.0))
            throw Misuse("the tolerance must lie between 0 and 1, not " + text_of(tolerance));
        const bool had_tolerance = tolerance_defined_, had_stop = stop_defined_;
        const double old_tolerance = tolerance_, old_stop = stop_time_;
        tolerance_defined_ = tolerance_defined;
        tolerance_ = tolerance;
        stop_defined_ = stop_defined;
        stop_time_ = stop_time;
        try {  // the engine's check of run settings, with its words
            RunSettings checked = settings_of(model_);
            apply_overrides(experiment_overrides(), &checked);
        } catch (const ModelError& e) {
            tolerance_defined_ = had_tolerance, stop_defined_ = had_stop;
            tolerance_ = old_tolerance, stop_time_ = old_stop;
            throw Misuse(e.what());
        }
        return Status::ok;
    });
}

Status Instance::enter_initialization() {
    return call("entering initialisation mode", {Phase::instantiated}, [&] {
        phase_ = Phase::initialization;
        return Status::ok;
    });
}

Status Instance::exit_initialization() {
    return call("leaving initialisation mode", {Phase::initialization}, [&] {
        ensure_simulation();
        phase_ = interface_ == Interface::co_simulation ? Phase::step : Phase::event;
        return Status::ok;
    });
}

Status Instance::terminate() {
    return call("terminating", {Phase::step, Phase::event, Phase::continuous, Phase::error}, [&] {
        const bool failed = phase_ == Phase::error;
        phase_ = failed ? Phase::error : Phase::terminated;
        if (sim_) {
            const RunResult r = sim_->finish();
            if (!r.error.empty() && !failed) {
                phase_ = Phase::error;
                throw std::runtime_error(r.error);
            }
            log(Status::ok, "logEvents", r.summary);
            // Sentinels, mode switches, operating-envelope conditions and property-library errors.
            for (const std::string& note : r.notes) log(Status::warning, "logStatusWarning", note);
        }
        return Status::ok;
    });
}

Status Instance::reset() {
    try {
        sim_.reset();
        model_ = pristine_;
        inputs_ = pristine_inputs_;
        phase_ = Phase::instantiated;
        tolerance_defined_ = stop_defined_ = false;
        stale_ = false;
        t_ = 0.0;
        x_.clear();
        return Status::ok;
    } catch (const std::exception& e) {
        phase_ = Phase::error;
        return misuse(std::string("reset: ") + e.what());
    }
}

// ---- values ----

const Variable& Instance::variable(const char* function, std::uint32_t vr) const {
    (void)function;
    auto it = by_vr_.find(vr);
    if (it == by_vr_.end()) throw Misuse("unknown value reference " + std::to_string(vr));
    return description_.variables[it->second];
}

double Instance::value_of(const Variable& v, int k) {
    switch (v.kind) {
    case Kind::input: return inputs_.at(v.ref)[static_cast<std::size_t>(v.element + k)];
    case Kind::parameter: return get_parameter(model_, v.ref);
    case Kind::output: return sim_->output(v.ref)[static_cast<std::size_t>(v.element + k)];
    case Kind::state:
        if (interface_ == Interface::model_exchange && v.state < static_cast<int>(x_.size())) return x_[v.state];
        return sim_->signal(v.ref);
    case Kind::derivative:
        if (interface_ == Interface::model_exchange && evaluated_ && v.state < static_cast<int>(dxdt_.size()))
            return dxdt_[v.state];
        return sim_->signal(v.ref);
    case Kind::local: return sim_->signal(v.ref);
    }
    return 0.0;
}

Status Instance::get_real(const char* function, const std::uint32_t* vr, std::size_t nvr, double* values,
                          std::size_t nvalues) {
    return call(function,
                {Phase::initialization, Phase::step, Phase::event, Phase::continuous, Phase::terminated, Phase::error},
                [&] {
                    if (nvr > 0 && (vr == nullptr || values == nullptr)) throw Misuse("null value-reference or value array");
                    std::size_t needed = 0;
                    for (std::size_t i = 0; i < nvr; ++i) needed += static_cast<std::size_t>(variable(function, vr[i]).count);
                    if (needed != nvalues)
                        throw Misuse("the value references hold " + std::to_string(needed) + " values, the array has " +
                                     std::to_string(nvalues));
                    bool needs_simulation = false;
                    for (std::size_t i = 0; i < nvr; ++i) {
                        const Kind k = variable(function, vr[i]).kind;
                        needs_simulation = needs_simulation || (k != Kind::input && k != Kind::parameter);
                    }
                    if (needs_simulation) {
                        if (phase_ == Phase::initialization) ensure_simulation();
                        if (!sim_) throw Misuse("there are no values before initialisation");
                        if (phase_ != Phase::error && phase_ != Phase::terminated) ensure_evaluated();
                    }
                    std::size_t out = 0;
                    for (std::size_t i = 0; i < nvr; ++i) {
                        const Variable& v = variable(function, vr[i]);
                        for (int k = 0; k < v.count; ++k) values[out++] = value_of(v, k);
                    }
                    return Status::ok;
                });
}

Status Instance::set_real(const char* function, const std::uint32_t* vr, std::size_t nvr, const double* values,
                          std::size_t nvalues) {
    return call(function, {Phase::instantiated, Phase::initialization, Phase::step, Phase::event, Phase::continuous}, [&] {
        if (nvr > 0 && (vr == nullptr || values == nullptr)) throw Misuse("null value-reference or value array");
        std::size_t needed = 0;
        for (std::size_t i = 0; i < nvr; ++i) {
            const Variable& v = variable(function, vr[i]);
            needed += static_cast<std::size_t>(v.count);
            if (v.kind != Kind::input && v.kind != Kind::parameter)
                throw Misuse("'" + v.name + "' is " + (v.kind == Kind::output ? "an output" : "a calculated variable") +
                             " and cannot be set");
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
        std::map<std::string, std::vector<double>> inputs = inputs_;
        std::vector<std::string> changed_ports;
        std::size_t in = 0;
        for (std::size_t i = 0; i < nvr; ++i) {
            const Variable& v = variable(function, vr[i]);
            if (v.kind == Kind::parameter) {
                try {
                    set_parameter(model, v.ref, values[in++]);
                } catch (const std::exception& e) {
                    throw Misuse(e.what());
                }
                continue;
            }
            auto& port = inputs.at(v.ref);
            for (int k = 0; k < v.count; ++k) port[static_cast<std::size_t>(v.element + k)] = values[in++];
            changed_ports.push_back(v.ref);
        }
        const bool parameters_changed = nvr > 0 && std::any_of(vr, vr + nvr, [&](std::uint32_t r) {
            return variable(function, r).kind == Kind::parameter;
        });
        if (parameters_changed) model_ = std::move(model);
        inputs_ = std::move(inputs);
        if (!sim_) return Status::ok;
        if (phase_ == Phase::initialization || phase_ == Phase::instantiated) {
            if (parameters_changed || !changed_ports.empty()) stale_ = true;
            return Status::ok;
        }
        for (const std::string& port : changed_ports) sim_->set_input(port, inputs_.at(port));
        if (interface_ == Interface::model_exchange && !changed_ports.empty()) {
            // The engine did its latest step again with the new input; that may have moved the states.
            evaluated_ = false;
            std::vector<double> x(x_.size());
            sim_->get_states(x.data());
            if (x != x_ && phase_ == Phase::event) {
                x_ = x;
                states_changed_ = true;
            }
        }
        return Status::ok;
    });
}

Status Instance::no_such_variables(const char* function, const std::uint32_t* vr, std::size_t nvr) {
    return call(function,
                {Phase::instantiated, Phase::initialization, Phase::step, Phase::event, Phase::continuous,
                 Phase::terminated, Phase::error},
                [&] {
                    if (nvr == 0) return Status::ok;
                    if (vr == nullptr) throw Misuse("null value-reference array");
                    auto it = by_vr_.find(vr[0]);
                    if (it == by_vr_.end()) throw Misuse("unknown value reference " + std::to_string(vr[0]));
                    throw Misuse("'" + description_.variables[it->second].name + "' is a Float64 variable");
                });
}

Status Instance::unsupported(const char* function) {
    return misuse(std::string(function) + " is not supported by this FMU");
}

// ---- Co-Simulation ----

Status Instance::do_step(double current_time, double step) {
    if (interface_ != Interface::co_simulation) return misuse("doStep: this is a Model Exchange instance");
    return call("doStep", {Phase::step}, [&] {
        if (!std::isfinite(current_time) || !std::isfinite(step) || step < 0.0)
            throw Misuse("the step from t = " + text_of(current_time) + " must be finite and not negative, not " + text_of(step));
        const double now = sim_->time();
        if (std::abs(current_time - now) > 1e-9 * std::max(1.0, std::abs(now)))
            throw Misuse("the step starts at t = " + text_of(current_time) + " but the FMU is at t = " + text_of(now));
        const double target = current_time + step;
        if (stop_defined_ && target > stop_time_ + 1e-9 * std::max(1.0, stop_time_))
            throw Misuse("the step to t = " + text_of(target) + " goes beyond the stop time " + text_of(stop_time_));
        sim_->advance_to(target);
        return Status::ok;
    });
}

Status Instance::enter_step_mode() { return misuse("enterStepMode: this FMU has no Co-Simulation event mode"); }

// ---- Model Exchange ----

Status Instance::set_time(double t) {
    return call("setting the time", {Phase::event, Phase::continuous}, [&] {
        if (!std::isfinite(t)) throw Misuse("the time must be finite, not " + text_of(t));
        if (t < last_major_time_ - 1e-9 * std::max(1.0, std::abs(last_major_time_)))
            throw Misuse("t = " + text_of(t) + " lies before the last completed step at t = " + text_of(last_major_time_));
        t_ = t;
        evaluated_ = false;
        return Status::ok;
    });
}

Status Instance::set_states(const double* x, std::size_t nx) {
    return call("setting the continuous states", {Phase::continuous}, [&] {
        if (nx != x_.size())
            throw Misuse("the model has " + std::to_string(x_.size()) + " continuous states, given " + std::to_string(nx));
        if (nx > 0 && x == nullptr) throw Misuse("null state array");
        for (std::size_t i = 0; i < nx; ++i)
            if (!std::isfinite(x[i])) throw Misuse("state " + std::to_string(i) + " = " + text_of(x[i]) + " is not finite");
        std::copy(x, x + nx, x_.begin());
        evaluated_ = false;
        return Status::ok;
    });
}

Status Instance::get_states(double* x, std::size_t nx) {
    return call("getting the continuous states",
                {Phase::initialization, Phase::event, Phase::continuous, Phase::terminated, Phase::error}, [&] {
                    if (phase_ == Phase::initialization) ensure_simulation();
                    if (nx != x_.size())
                        throw Misuse("the model has " + std::to_string(x_.size()) + " continuous states, asked for " +
                                     std::to_string(nx));
                    if (nx > 0 && x == nullptr) throw Misuse("null state array");
                    std::copy(x_.begin(), x_.end(), x);
                    return Status::ok;
                });
}

Status Instance::get_derivatives(double* dxdt, std::size_t nx) {
    return call("getting the derivatives",
                {Phase::initialization, Phase::event, Phase::continuous, Phase::terminated, Phase::error}, [&] {
                    if (phase_ == Phase::initialization) ensure_simulation();
                    if (nx != x_.size())
                        throw Misuse("the model has " + std::to_string(x_.size()) + " continuous states, asked for " +
                                     std::to_string(nx) + " derivatives");
                    if (nx > 0 && dxdt == nullptr) throw Misuse("null derivative array");
                    if (phase_ == Phase::initialization) {
                        const Phase was = phase_;
                        phase_ = Phase::event;
                        try {
                            ensure_evaluated();
                        } catch (...) {
                            phase_ = was;
                            throw;
                        }
                        phase_ = was;
                    } else if (phase_ != Phase::terminated && phase_ != Phase::error) {
                        ensure_evaluated();
                    }
                    std::copy(dxdt_.begin(), dxdt_.end(), dxdt);
                    return Status::ok;
                });
}

Status Instance::get_nominals(double* nominals, std::size_t nx) {
    return call("getting the nominal values of the states",
                {Phase::instantiated, Phase::initialization, Phase::event, Phase::continuous, Phase::terminated,
                 Phase::error},
                [&] {
                    if (nx != num_states())
                        throw Misuse("the model has " + std::to_string(num_states()) + " continuous states, asked for " +
                                     std::to_string(nx) + " nominal values");
                    if (nx > 0 && nominals == nullptr) throw Misuse("null array");
                    for (std::size_t i = 0; i < nx; ++i) nominals[i] = i < nominals_.size() ? nominals_[i] : 1.0;
                    return Status::ok;
                });
}

Status Instance::get_event_indicators(const char* function, double* indicators, std::size_t ni) {
    (void)indicators;
    return call(function, {Phase::initialization, Phase::event, Phase::continuous, Phase::terminated, Phase::error}, [&] {
        if (ni != 0) throw Misuse("the model has no event indicators, asked for " + std::to_string(ni));
        return Status::ok;
    });
}

Status Instance::enter_event_mode() {
    return call("entering event mode", {Phase::continuous, Phase::event}, [&] {
        phase_ = Phase::event;
        return Status::ok;
    });
}

Status Instance::enter_continuous_mode() {
    return call("entering continuous-time mode", {Phase::event}, [&] {
        phase_ = Phase::continuous;
        return Status::ok;
    });
}

Status Instance::completed_step(bool* enter_event_mode, bool* terminate) {
    return call("completing an integrator step", {Phase::continuous}, [&] {
        sim_->set_time_and_states(t_, x_.data());
        const bool changed = sim_->complete_step();
        last_major_time_ = t_;
        std::vector<double> x(x_.size());
        sim_->get_states(x.data());
        evaluated_ = false;
        if (changed) {
            states_changed_ = true;
            log(Status::ok, "logEvents", "the blocks changed their states at t = " + text_of(t_));
        }
        x_ = x;
        if (enter_event_mode) *enter_event_mode = changed;
        if (terminate) *terminate = false;
        return Status::ok;
    });
}

Status Instance::update_discrete_states(bool* needs_update, bool* terminate, bool* states_changed,
                                        bool* next_event_defined, double* next_event_time) {
    return call("updating the discrete states", {Phase::event}, [&] {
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
        states_changed_ = false;
        sim_->set_time_and_states(t_, x_.data());
        const double next = sim_->next_breakpoint();
        const bool defined = next > t_ && next < sim_->stop_time();
        if (next_event_defined) *next_event_defined = defined;
        if (next_event_time) *next_event_time = defined ? next : 0.0;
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

Status Instance::get_state(SavedState** state) {
    return call("getting the FMU state",
                {Phase::initialization, Phase::step, Phase::event, Phase::continuous, Phase::terminated}, [&] {
                    if (state == nullptr) throw Misuse("null state pointer");
                    if (phase_ == Phase::initialization) ensure_simulation();
                    auto s = std::make_unique<SavedState>();
                    s->phase = phase_;
                    s->t = t_;
                    s->last_major_time = last_major_time_;
                    s->states_changed = states_changed_;
                    s->x = x_;
                    s->parameters = parameter_values();
                    s->inputs = inputs_;
                    if (phase_ != Phase::terminated) {
                        s->snapshot = sim_->snapshot();
                        s->has_snapshot = true;
                    }
                    if (*state != nullptr) delete *state;  // FMI: a given state is overwritten
                    *state = s.release();
                    return Status::ok;
                });
}

Status Instance::set_state(const SavedState* s) {
    return call("setting the FMU state",
                {Phase::instantiated, Phase::initialization, Phase::step, Phase::event, Phase::continuous,
                 Phase::terminated},
                [&] {
                    if (s == nullptr) throw Misuse("null state");
                    if (!s->has_snapshot) throw Misuse("the state was saved after termination and cannot be continued");
                    if (s->x.size() != num_states() || s->inputs.size() != inputs_.size())
                        throw Misuse("the state belongs to another model");
                    if (s->parameters != parameter_values()) {
                        if (phase_ != Phase::instantiated && phase_ != Phase::initialization)
                            throw Misuse("the state was saved with other parameter values");
                        // A fresh instance takes the parameters along with the state.
                        const std::vector<ParameterInfo> params = list_parameters(model_);
                        if (params.size() != s->parameters.size()) throw Misuse("the state belongs to another model");
                        for (std::size_t i = 0; i < params.size(); ++i) set_parameter(model_, params[i].name, s->parameters[i]);
                        stale_ = true;
                    }
                    const bool same_phase_kind = interface_ == Interface::co_simulation
                                                         ? s->phase != Phase::event && s->phase != Phase::continuous
                                                         : s->phase != Phase::step;
                    if (!same_phase_kind) throw Misuse("the state was saved by an instance of the other interface");
                    if (!sim_ || stale_ || sim_->initialized() == false) {
                        inputs_ = s->inputs;
                        make_simulation(false);
                    } else if (phase_ == Phase::terminated) {
                        throw Misuse("the instance has terminated; reset it first");
                    }
                    sim_->restore(s->snapshot);
                    inputs_ = s->inputs;
                    phase_ = s->phase;
                    t_ = s->t;
                    last_major_time_ = s->last_major_time;
                    states_changed_ = s->states_changed;
                    x_ = s->x;
                    dxdt_.assign(x_.size(), 0.0);
                    if (nominals_.size() != x_.size()) {
                        nominals_.assign(x_.size(), 1.0);
                        for (std::size_t i = 0; i < x_.size(); ++i)
                            if (std::abs(x_[i]) > 1.0) nominals_[i] = std::abs(x_[i]);
                    }
                    evaluated_ = false;
                    return Status::ok;
                });
}

Status Instance::free_state(SavedState** state) {
    if (state == nullptr) return Status::ok;
    delete *state;
    *state = nullptr;
    return Status::ok;
}

namespace {

class Writer {
public:
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void number(double x) { bytes(&x, sizeof x); }
    void count(std::size_t n) {
        const std::uint64_t v = n;
        bytes(&v, sizeof v);
    }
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

class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    void bytes(void* out, std::size_t n) {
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
        if (v > limit || v > n_ - pos_) throw Misuse("the serialised state is damaged");
        return static_cast<std::size_t>(v);
    }
    std::vector<double> numbers() {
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

std::vector<std::uint8_t> serialised(const SavedState& s) {
    Writer w;
    w.bytes(kStateMagic, sizeof kStateMagic);
    w.number(static_cast<double>(s.phase));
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
    return std::move(w.out);
}

}  // namespace

Status Instance::serialized_size(const SavedState* state, std::size_t* size) {
    return call("sizing a serialised state",
                {Phase::instantiated, Phase::initialization, Phase::step, Phase::event, Phase::continuous,
                 Phase::terminated, Phase::error},
                [&] {
                    if (state == nullptr || size == nullptr) throw Misuse("null state or size");
                    *size = serialised(*state).size();
                    return Status::ok;
                });
}

Status Instance::serialize(const SavedState* state, std::uint8_t* bytes, std::size_t size) {
    return call("serialising a state",
                {Phase::instantiated, Phase::initialization, Phase::step, Phase::event, Phase::continuous,
                 Phase::terminated, Phase::error},
                [&] {
                    if (state == nullptr || (size > 0 && bytes == nullptr)) throw Misuse("null state or byte array");
                    const std::vector<std::uint8_t> b = serialised(*state);
                    if (b.size() != size)
                        throw Misuse("the state takes " + std::to_string(b.size()) + " bytes, the array has " +
                                     std::to_string(size));
                    std::memcpy(bytes, b.data(), b.size());
                    return Status::ok;
                });
}

Status Instance::deserialize(const std::uint8_t* bytes, std::size_t size, SavedState** state) {
    return call("deserialising a state",
                {Phase::instantiated, Phase::initialization, Phase::step, Phase::event, Phase::continuous,
                 Phase::terminated, Phase::error},
                [&] {
                    if (state == nullptr || (size > 0 && bytes == nullptr)) throw Misuse("null state or byte array");
                    Reader r(bytes, size);
                    char magic[sizeof kStateMagic];
                    r.bytes(magic, sizeof magic);
                    if (std::memcmp(magic, kStateMagic, sizeof magic) != 0) throw Misuse("not a serialised state of this FMU");
                    auto s = std::make_unique<SavedState>();
                    const double phase = r.number();
                    if (!(phase >= 0.0 && phase <= static_cast<double>(Phase::error))) throw Misuse("the serialised state is damaged");
                    s->phase = static_cast<Phase>(static_cast<int>(phase));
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
                            s->snapshot = Snapshot::from_bytes(std::span<const std::uint8_t>(r.here(), n));
                        } catch (const std::exception& e) {
                            throw Misuse(e.what());
                        }
                        std::vector<std::uint8_t> skip(n);
                        r.bytes(skip.data(), n);
                    }
                    if (r.left() != 0) throw Misuse("the serialised state has bytes beyond its end");
                    if (*state != nullptr) delete *state;
                    *state = s.release();
                    return Status::ok;
                });
}

}  // namespace refsim::fmu
