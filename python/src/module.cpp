// refsim._core: the engine in-process, for the Python package (python/refsim/ builds the public API on it).
//
//   Model(text, path)          a parsed model; parameters by name
//   run(model, folders, ...)   a whole run into memory (and optionally a results file); the GIL is released
//   Simulation(model, ...)     the same run step by step, with inputs, signals and snapshots
//   Result                     the logged columns (NumPy arrays over them, no copy) and the run's summary
//   evaluate(model, ...)       the snapshot of `refsim eval`, as its JSON text
//   steady(model, text, ...)   the steady state: the model text starting there and every state's rate
//   linearize(model, ...)      A, B, C, D, names, operating point and eigenvalues as NumPy arrays
//
// Errors: ModelError and SimulationError (both refsim.Error, a RuntimeError) carry the engine's one-line
// messages.  A block's own error is a ModelError while the model is being built and a SimulationError
// once it runs.

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include "refsim/diagram.hpp"

#include "column_sink.hpp"
#include "refsim/engine.hpp"
#include "eval.hpp"
#include "refsim/limits.hpp"
#include "refsim/linearize.hpp"
#include "result_sink.hpp"
#include "run_watch.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace refsim::python {
namespace {

namespace fs = std::filesystem;

using Array = nb::ndarray<nb::numpy, const double, nb::ndim<1>>;

// ---- models ----

struct PyModel {
    Model model;
};

std::string read_model_file(const std::string& file) {
    std::string text, error;
    if (!read_limited_file(file, refsim::limits::kModelFileBytes, "model file", &text, &error))
        throw ModelError(file + ": " + error);
    return text;
}

// A results file named by the caller: a name it cannot open (an unknown extension, a missing folder) is a
// problem of the arguments.
std::unique_ptr<ResultSink> open_output(const std::string& file) {
    try {
        return open_result_file(file);
    } catch (const std::runtime_error& e) {
        throw ModelError(e.what());
    }
}

std::vector<fs::path> folders_of(const std::vector<std::string>& folders) {
    return {folders.begin(), folders.end()};
}

// ---- run settings ----

// What a caller may change of the settings the model gives (unset fields keep the model's values) is
// the engine's RunOverrides, checked there.
using Options = RunOverrides;

RunSettings settings_for(const Model& model, const Options& o) { return settings_of(model, o); }

// ---- results ----

struct PyResult {
    std::shared_ptr<const Columns> columns;
    RunResult run;
    std::vector<std::string> units;  // parallel to columns->names; "" where no port description gives one
};

// The unit of every logged signal, as the blocks' port descriptions give it.
std::vector<std::string> logged_units(const Diagram& diagram) {
    std::map<std::string, std::string> known;
    auto take = [&known](const std::vector<std::vector<std::string>>& names,
                         const std::vector<std::vector<std::string>>& units) {
        for (std::size_t p = 0; p < names.size() && p < units.size(); ++p)
            for (std::size_t e = 0; e < names[p].size() && e < units[p].size(); ++e)
                if (!units[p][e].empty()) known[names[p][e]] = units[p][e];
    };
    for (const DiagramBlock& b : diagram.blocks()) {
        take(b.names.outputs, b.names.output_units);
        take(b.names.inputs, b.names.input_units);
    }
    std::vector<std::string> units;
    for (const std::string& name : diagram.logged_names()) {
        const auto it = known.find(name);
        units.push_back(it == known.end() ? std::string() : it->second);
    }
    return units;
}

// ---- one simulation at a time in the process ----
//
// The blocks of one process share the property library: CoolProp's own PropsSI keeps one error string
// and is not safe to start from two threads, and the front end serialises its calls.  So the engine runs
// one simulation at a time here; a call from another thread while one runs is refused at once, pointing
// to sweep (processes of their own), rather than queued behind a run of unknown length.
std::mutex g_engine;
std::atomic<std::thread::id> g_engine_owner{};

class BusyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The engine for one call: taken at once or refused (BusyError), or with `wait` waited for.
class EngineTurn {
public:
    explicit EngineTurn(bool wait = false) : lock_(g_engine, std::defer_lock) {
        if (g_engine_owner.load() == std::this_thread::get_id()) {
            if (wait) return;  // a simulation dropped during a callback of this thread's own run
            throw BusyError("a refsim simulation is running in this thread already: its progress callback cannot "
                            "run another");
        }
        if (wait)
            lock_.lock();
        else if (!lock_.try_lock())
            throw BusyError("another refsim simulation is running in this process (in another thread); one process "
                            "runs one at a time: use refsim.sweep(...) to run several at once, each in a process of "
                            "its own");
        g_engine_owner.store(std::this_thread::get_id());
    }
    ~EngineTurn() {
        if (lock_.owns_lock()) g_engine_owner.store(std::thread::id());
    }
    EngineTurn(const EngineTurn&) = delete;
    EngineTurn& operator=(const EngineTurn&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
};

Array column_array(nb::handle owner, const std::vector<double>& column) {
    return Array(column.data(), {column.size()}, owner);
}

// ---- errors ----

nb::handle g_base_error, g_model_error, g_simulation_error;

[[noreturn]] void raise_object(nb::handle exception) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw nb::python_error();
}

// Builds the simulation; a block's complaint at this point is about the model.
std::unique_ptr<Simulation> make_simulation(const Model& model, const RunSettings& settings,
                                            const std::vector<fs::path>& folders) {
    try {
        return std::make_unique<Simulation>(model, settings, folders);
    } catch (const host::HostError& e) {
        throw ModelError(e.what());
    }
}

// A run's error message and its kind ("simulation" or "model").
struct Failure {
    std::string message, kind;
};

template <typename F>
std::optional<Failure> catch_run_errors(F&& step) {
    try {
        step();
        return std::nullopt;
    } catch (const ModelError& e) {
        return Failure{e.what(), "model"};
    } catch (const std::exception& e) {
        return Failure{e.what(), "simulation"};
    }
}

// Initialises the blocks.  A refusal before the blocks are initialised (a block rejecting its parameters
// at its start, a logging setting out of bounds) is about the model; a failure of the first step is the
// run's.
std::optional<Failure> initialize_blocks(Simulation& sim) {
    std::optional<Failure> failure = catch_run_errors([&] { sim.initialize(); });
    if (failure && !sim.initialized()) failure->kind = "model";
    return failure;
}

// ---- whole runs ----

// Returns (result, exception that stopped it or None, error message or None, error kind or None).
nb::tuple run_model(const PyModel& m, const std::vector<std::string>& folders, const Options& options,
                    std::optional<std::string> output, nb::object progress) {
    RunSettings settings = settings_for(m.model, options);
    std::unique_ptr<ResultSink> file;
    if (output) file = open_output(*output);
    ColumnSink columns(file.get());
    RunWatch watch(std::move(progress), settings.stop_time);
    settings.sink = &columns;
    settings.interrupt = watch.interrupt();
    settings.observer = &watch;

    auto result = std::make_unique<PyResult>();
    std::optional<Failure> failure;
    {
        EngineTurn turn;
        nb::gil_scoped_release unlocked;
        std::unique_ptr<Simulation> sim = make_simulation(m.model, settings, folders_of(folders));
        result->units = logged_units(sim->diagram());
        failure = initialize_blocks(*sim);
        if (!failure) failure = catch_run_errors([&] { sim->run_to_end(); });
        result->run = sim->finish(failure ? failure->message : std::string());
        if (!failure && !result->run.ok && !result->run.interrupted && !result->run.error.empty())
            failure = Failure{result->run.error, "simulation"};
    }
    if (!failure) watch.report(result->run.end_time);
    result->columns = columns.take();
    nb::object error = failure ? nb::object(nb::str(failure->message.c_str())) : nb::none();
    nb::object kind = failure ? nb::object(nb::str(failure->kind.c_str())) : nb::none();
    return nb::make_tuple(nb::cast(result.release(), nb::rv_policy::take_ownership), watch.exception(), error, kind);
}

std::string evaluate(const PyModel& m, const std::vector<std::string>& folders, bool with_update) {
    EngineTurn turn;
    nb::gil_scoped_release unlocked;
    std::unique_ptr<Simulation> sim = make_simulation(m.model, RunSettings{}, folders_of(folders));
    return evaluate_model(*sim, with_update);
}

// ---- operating points ----

// (steady model text, [(name, value, rate, held, written)], {"iterations", "continuation_steps", "charge",
// "largest_relative_rate", "slow_modes_held"})
nb::tuple steady(const PyModel& m, const std::string& text, const std::vector<std::string>& folders, double at,
                 std::optional<double> charge) {
    SteadyState s;
    {
        nb::gil_scoped_release unlocked;
        SteadyOptions o;
        o.at = at;
        o.charge = charge;
        o.plugin_folders = folders_of(folders);
        s = find_steady_state(m.model, o);
    }
    nb::list states;
    for (const StateResidual& r : s.states) states.append(nb::make_tuple(r.name, r.value, r.rate, r.held, r.has_field));
    nb::dict info;
    info["time"] = s.time;
    info["iterations"] = s.iterations;
    info["continuation_steps"] = s.continuation_steps;
    info["charge"] = s.charge ? nb::object(nb::float_(*s.charge)) : nb::none();
    info["largest_relative_rate"] = s.largest_relative_rate;
    info["slow_modes_held"] = s.slow_modes_held;
    return nb::make_tuple(steady_model_text(text, s.model), states, info);
}

using Matrix = nb::ndarray<nb::numpy, double, nb::ndim<2>>;

Matrix matrix_array(const DenseMatrix& M) {
    auto* copy = new std::vector<double>(M.data());
    nb::capsule owner(copy, [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
    return Matrix(copy->data(), {static_cast<std::size_t>(M.rows()), static_cast<std::size_t>(M.cols())}, owner);
}

nb::dict linearize_model(const PyModel& m, const std::vector<std::string>& folders, std::optional<double> at,
                         const std::vector<std::string>& outputs, std::optional<double> charge) {
    LinearModel lin;
    {
        nb::gil_scoped_release unlocked;
        LinearizeOptions o;
        o.at = at;
        o.outputs = outputs;
        o.plugin_folders = folders_of(folders);
        o.steady.plugin_folders = o.plugin_folders;
        o.steady.charge = charge;
        lin = linearize(m.model, o);
    }
    nb::dict d;
    d["A"] = matrix_array(lin.A);
    d["B"] = matrix_array(lin.B);
    d["C"] = matrix_array(lin.C);
    d["D"] = matrix_array(lin.D);
    d["states"] = lin.states;
    d["inputs"] = lin.inputs;
    d["outputs"] = lin.outputs;
    d["x0"] = lin.x0;
    d["u0"] = lin.u0;
    d["y0"] = lin.y0;
    d["time"] = lin.time;
    d["at_steady_state"] = lin.at_steady_state;
    std::vector<double> re, im;
    for (const auto& e : lin.eigenvalues) {
        re.push_back(e.real());
        im.push_back(e.imag());
    }
    d["eigenvalues"] = nb::make_tuple(re, im);
    nb::list zeros;
    for (const ZeroMode& z : lin.zero_modes) zeros.append(nb::make_tuple(z.eigenvalue.real(), z.eigenvalue.imag(), z.meaning));
    d["zero_modes"] = zeros;
    return d;
}

// ---- step by step ----

class PySimulation {
public:
    PySimulation(const PyModel& m, const std::vector<std::string>& folders, const Options& options,
                 std::optional<std::string> output)
        : watch_(nb::none(), 0.0) {
        RunSettings settings = settings_for(m.model, options);
        if (output) file_ = open_output(*output);
        columns_ = std::make_unique<ColumnSink>(file_.get());
        settings.sink = columns_.get();
        settings.interrupt = watch_.interrupt();
        settings.observer = &watch_;
        EngineTurn turn;
        std::optional<Failure> failure;
        {
            nb::gil_scoped_release unlocked;
            sim_ = make_simulation(m.model, settings, folders_of(folders));
            units_ = logged_units(sim_->diagram());
            failure = initialize_blocks(*sim_);
            if (failure) {
                sim_->finish(failure->message);
                finished_ = true;
            }
        }
        if (failure) {
            if (failure->kind == "model") throw ModelError(failure->message);
            throw SimulationError(failure->message);
        }
    }
    ~PySimulation() {
        // Terminates the blocks and closes the results; errors at this point have nowhere to go.  It waits
        // for a run of another thread to end (without the GIL, which that run needs).
        if (sim_ && !finished_) {
            nb::gil_scoped_release unlocked;
            EngineTurn turn(true);
            try {
                sim_->finish();
            } catch (...) {
            }
        }
    }

    // False when Ctrl-C stopped it early (KeyboardInterrupt is raised then, after the step).
    bool advance_to(double t) {
        usable();
        if (!std::isfinite(t)) throw SimulationError("advance_to: the time must be a finite number");
        watch_.rearm();
        bool reached = false;
        std::optional<Failure> failure;
        {
            EngineTurn turn;
            nb::gil_scoped_release unlocked;
            failure = catch_run_errors([&] { reached = sim_->advance_to(t); });
        }
        if (failure) {
            error_ = failure->message;
            throw SimulationError(failure->message);
        }
        if (!watch_.exception().is_none()) raise_object(watch_.exception());
        return reached;
    }

    double time() const { return running().time(); }
    double stop_time() const { return running().stop_time(); }
    double signal(const std::string& name) const { return running().signal(name); }
    std::vector<std::string> signal_names() const { return running().signal_names(); }
    std::vector<std::string> logged_names() const { return running().logged_names(); }

    nb::list inports() const {
        usable();
        nb::list out;
        for (const InportInfo& p : sim_->inports())
            out.append(nb::make_tuple(p.name, p.width, nb::cast(p.start)));
        return out;
    }
    nb::list outports() const {
        usable();
        nb::list out;
        for (const OutportInfo& p : sim_->outports()) out.append(nb::make_tuple(p.name, p.width));
        return out;
    }
    void set_input(const std::string& name, const std::vector<double>& values) {
        usable();
        EngineTurn turn;
        sim_->set_input(name, values);
    }
    std::vector<double> output(const std::string& name) const { return running().output(name); }

    nb::bytes snapshot() const {
        usable();
        const std::vector<std::uint8_t> bytes = sim_->snapshot().bytes();
        return nb::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void restore(nb::bytes data) {
        usable();
        const auto* begin = static_cast<const std::uint8_t*>(data.data());
        const Snapshot snap = Snapshot::from_bytes({begin, begin + data.size()});
        {
            EngineTurn turn;
            nb::gil_scoped_release unlocked;
            sim_->restore(snap);
        }
        columns_->drop_after(snap.time(), snap.holds_row());
        error_.clear();
    }

    // The rows logged so far (a copy: the run goes on).
    PyResult* result() const {
        usable(false);
        auto r = std::make_unique<PyResult>();
        r->columns = columns_->copy();
        r->run.ok = error_.empty();
        r->run.error = error_;
        r->run.end_time = finished_ ? end_time_ : sim_->time();
        r->run.rows = static_cast<long>(r->columns->rows());
        r->units = units_;
        return r.release();
    }

    // Terminates the blocks and closes the results; the logged rows are handed over.
    PyResult* finish() {
        usable();
        auto r = std::make_unique<PyResult>();
        {
            EngineTurn turn;
            nb::gil_scoped_release unlocked;
            r->run = sim_->finish(error_);
        }
        finished_ = true;
        end_time_ = r->run.end_time;
        r->columns = columns_->copy();
        r->units = units_;
        return r.release();
    }
    bool finished() const { return finished_; }

private:
    void usable(bool unfinished = true) const {
        if (unfinished && finished_) throw SimulationError("the simulation is finished");
    }
    const Simulation& running() const {
        usable();
        return *sim_;
    }

    std::unique_ptr<ResultSink> file_;
    std::unique_ptr<ColumnSink> columns_;
    RunWatch watch_;
    std::unique_ptr<Simulation> sim_;  // declared last: destroyed before the sinks it writes to
    std::vector<std::string> units_;
    std::string error_;
    bool finished_ = false;
    double end_time_ = 0.0;
};

}  // namespace
}  // namespace refsim::python

using namespace refsim::python;

NB_MODULE(_core, m) {
    m.doc() = "The refsim engine in-process; use the refsim package, which builds on it.";

    static nb::object base_error = nb::steal(PyErr_NewExceptionWithDoc(
        "refsim.Error", "An error of a refsim model or run; its message is one line.", PyExc_RuntimeError, nullptr));
    static nb::object model_error = nb::steal(PyErr_NewExceptionWithDoc(
        "refsim.ModelError", "A problem of the model: its file, blocks, wiring, parameters or names.",
        base_error.ptr(), nullptr));
    static nb::object simulation_error = nb::steal(PyErr_NewExceptionWithDoc(
        "refsim.SimulationError", "A failure while running: a solver failure, a non-finite value, a block's error.",
        base_error.ptr(), nullptr));
    g_base_error = base_error;
    g_model_error = model_error;
    g_simulation_error = simulation_error;
    m.attr("Error") = base_error;
    m.attr("ModelError") = model_error;
    m.attr("SimulationError") = simulation_error;
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const refsim::ModelError& e) {
            PyErr_SetString(g_model_error.ptr(), e.what());
        } catch (const refsim::SimulationError& e) {
            PyErr_SetString(g_simulation_error.ptr(), e.what());
        } catch (const host::HostError& e) {
            PyErr_SetString(g_simulation_error.ptr(), e.what());
        } catch (const BusyError& e) {
            PyErr_SetString(g_base_error.ptr(), e.what());
        } catch (const refsim::SteadyStateError& e) {
            PyErr_SetString(g_simulation_error.ptr(), e.what());
        }
    });

    m.def("read_model_file", &read_model_file, "file"_a);

    nb::class_<PyModel>(m, "Model")
        .def("__init__",
             [](PyModel* self, const std::string& text, const std::string& path) {
                 new (self) PyModel{refsim::parse_model(text, path)};
             },
             "text"_a, "path"_a)
        .def("copy", [](const PyModel& self) { return PyModel{self.model}; })
        .def("parameters",
             [](const PyModel& self) {
                 nb::list out;
                 for (const refsim::ParameterInfo& p : refsim::list_parameters(self.model))
                     out.append(nb::make_tuple(p.name, p.block, p.value));
                 return out;
             })
        .def("get", [](const PyModel& self, const std::string& name) { return refsim::get_parameter(self.model, name); })
        .def("set", [](PyModel& self, const std::string& name, double value) {
            refsim::set_parameter(self.model, name, value);
        })
        .def("settings",
             [](const PyModel& self) {
                 const refsim::RunSettings s = refsim::settings_of(self.model);
                 nb::dict d;
                 d["stop_time"] = s.stop_time;
                 d["output_interval"] = s.output_interval;
                 d["solver"] = refsim::solver_name(s.solver.type);
                 d["rel_tol"] = s.solver.rel_tol;
                 d["abs_tol"] = s.solver.abs_tol;
                 d["max_step"] = s.solver.max_step;
                 d["fixed_step"] = s.solver.fixed_step;
                 d["output_file"] = self.model.output_file.string();
                 return d;
             })
        .def("block_names", [](const PyModel& self) {
            std::vector<std::string> names;
            for (const auto& b : self.model.blocks) names.push_back(b.name);
            return names;
        });

    nb::class_<Options>(m, "Options")
        .def(nb::init<>())
        .def_rw("stop_time", &Options::stop_time, nb::arg().none())
        .def_rw("output_interval", &Options::output_interval, nb::arg().none())
        .def_rw("solver", &Options::solver, nb::arg().none())
        .def_rw("rel_tol", &Options::rel_tol, nb::arg().none())
        .def_rw("abs_tol", &Options::abs_tol, nb::arg().none())
        .def_rw("max_step", &Options::max_step, nb::arg().none())
        .def_rw("fixed_step", &Options::fixed_step, nb::arg().none())
        .def_rw("output_mode", &Options::output_mode, nb::arg().none())
        .def_rw("strict", &Options::strict, nb::arg().none())
        .def_rw("max_steps", &Options::max_steps, nb::arg().none());

    nb::class_<PyResult>(m, "Result")
        .def_prop_ro("names", [](const PyResult& r) { return r.columns->names; })
        .def_prop_ro("time", [](nb::handle_t<PyResult> self) {
            return column_array(self, nb::cast<const PyResult&>(self).columns->time);
        })
        .def("column",
             [](nb::handle_t<PyResult> self, const std::string& name) {
                 const PyResult& r = nb::cast<const PyResult&>(self);
                 const int i = r.columns->find(name);
                 if (i < 0) throw nb::key_error(("no logged signal " + refsim::quoted(name)).c_str());
                 return column_array(self, r.columns->values[static_cast<std::size_t>(i)]);
             })
        .def("__len__", [](const PyResult& r) { return r.columns->rows(); })
        .def_prop_ro("units", [](const PyResult& r) { return r.units; })
        .def("save", [](const PyResult& r, const std::string& file) {
            nb::gil_scoped_release unlocked;
            r.columns->save(file);
        })
        .def_prop_ro("ok", [](const PyResult& r) { return r.run.ok; })
        .def_prop_ro("interrupted", [](const PyResult& r) { return r.run.interrupted; })
        .def_prop_ro("end_time", [](const PyResult& r) { return r.run.end_time; })
        .def_prop_ro("error", [](const PyResult& r) { return r.run.error; })
        .def_prop_ro("summary", [](const PyResult& r) { return r.run.summary; })
        .def_prop_ro("notes", [](const PyResult& r) { return r.run.notes; })
        .def_prop_ro("envelope", [](const PyResult& r) {
            nb::list list;
            for (const auto& v : r.run.envelope) {
                nb::dict d;
                d["block"] = v.block;
                d["when"] = v.when;
                d["meaning"] = v.meaning;
                d["steps"] = v.steps;
                d["first_time"] = v.first_time;
                list.append(d);
            }
            return list;
        })
        .def_prop_ro("counts", [](const PyResult& r) {
            nb::dict d;
            d["major_steps"] = r.run.major_steps;
            d["output_passes"] = r.run.output_passes;
            d["derivative_passes"] = r.run.derivative_passes;
            d["restarts"] = r.run.restarts;
            d["rows"] = r.run.rows;
            return d;
        });

    m.def(
        "add_mat_units",
        [](const std::string& file, const std::vector<std::string>& names, const std::vector<std::string>& units) {
            nb::gil_scoped_release unlocked;
            refsim::python::add_mat_units(file, names, units);
        },
        "file"_a, "names"_a, "units"_a);
    // A result of given columns (an unpickled Result): the rows, without the run's summary.
    m.def(
        "result_from_columns",
        [](std::vector<std::string> names, std::vector<double> time, std::vector<std::vector<double>> values,
           std::vector<std::string> units) {
            if (values.size() != names.size() || units.size() != names.size())
                throw refsim::ModelError("a result needs one column and one unit per name");
            for (const auto& v : values)
                if (v.size() != time.size()) throw refsim::ModelError("every column of a result has one value per time");
            auto columns = std::make_shared<refsim::python::Columns>();
            columns->names = std::move(names);
            columns->time = std::move(time);
            columns->values = std::move(values);
            auto r = std::make_unique<PyResult>();
            r->run.rows = static_cast<long>(columns->rows());
            r->columns = std::move(columns);
            r->units = std::move(units);
            return r.release();
        },
        "names"_a, "time"_a, "values"_a, "units"_a, nb::rv_policy::take_ownership);
    m.def("run", &run_model, "model"_a, "plugin_folders"_a, "options"_a, "output"_a.none(), "progress"_a.none());
    m.def("evaluate", &evaluate, "model"_a, "plugin_folders"_a, "with_update"_a);
    m.def("steady", &steady, "model"_a, "text"_a, "plugin_folders"_a, "at"_a, "charge"_a.none());
    m.def("linearize", &linearize_model, "model"_a, "plugin_folders"_a, "at"_a.none(), "outputs"_a, "charge"_a.none());

    nb::class_<PySimulation>(m, "Simulation")
        .def(nb::init<const PyModel&, const std::vector<std::string>&, const Options&, std::optional<std::string>>(),
             "model"_a, "plugin_folders"_a, "options"_a, "output"_a.none())
        .def("advance_to", &PySimulation::advance_to, "t"_a)
        .def_prop_ro("time", &PySimulation::time)
        .def_prop_ro("stop_time", &PySimulation::stop_time)
        .def("signal", &PySimulation::signal, "name"_a)
        .def("signal_names", &PySimulation::signal_names)
        .def("logged_names", &PySimulation::logged_names)
        .def("inports", &PySimulation::inports)
        .def("outports", &PySimulation::outports)
        .def("set_input", &PySimulation::set_input, "name"_a, "values"_a)
        .def("output", &PySimulation::output, "name"_a)
        .def("snapshot", &PySimulation::snapshot)
        .def("restore", &PySimulation::restore, "data"_a)
        .def("result", &PySimulation::result, nb::rv_policy::take_ownership)
        .def("finish", &PySimulation::finish, nb::rv_policy::take_ownership)
        .def_prop_ro("finished", &PySimulation::finished);
}
