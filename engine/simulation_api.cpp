// The simulation's public face: construction, the signals by name, the external ports, the state vector
// for Model Exchange and the look at the start; everything that runs is in simulation.cpp.

#include "simulation_impl.hpp"

namespace refsim {

// Builds or borrows a diagram, maps its signal names to the blocks' own buffers, and hands the
// running to Impl. Impl keeps references to the diagram and to settings_, so both must outlive it,
// and a later change to settings_ reaches it directly. A run goes through initialize, then
// advancing or the Model Exchange calls, then finish. look_at_start is the exception: it drives
// the diagram itself, without Impl's loop, and is refused once a run has been initialised.
Simulation::Simulation(const Model& model, RunSettings settings, const std::vector<std::filesystem::path>& plugin_folders,
                       PluginStandIn stand_in)
    : own_diagram_(std::make_unique<Diagram>(model, plugin_folders, stand_in)), diagram_(own_diagram_.get()),
      settings_(std::move(settings)), impl_(std::make_unique<Impl>(*diagram_, settings_)) {
    index_signals();
}

// The diagram is borrowed here and own_diagram_ stays empty. The caller must keep the diagram
// alive until the destructor is done, since that still calls finish.
Simulation::Simulation(Diagram& diagram, RunSettings settings)
    : diagram_(&diagram), settings_(std::move(settings)), impl_(std::make_unique<Impl>(diagram, settings_)) {
    index_signals();
}

// Every element's buffer is allocated when the block declares itself: the pointers stay valid.
void Simulation::index_signals() {
    for (DiagramBlock& b : diagram_->blocks()) {
        host::BlockInstance& bi = *b.block;
        for (int p = 0; p < bi.num_output_ports(); ++p)
            for (int e = 0; e < bi.output_width(p); ++e) signals_.push_back({b.names.outputs[p][e], &bi.output(p)[e]});
        // The second bound leaves out input ports beyond the end of names.inputs, which would
        // otherwise be read past its end.
        for (int p = 0; p < bi.num_input_ports() && p < static_cast<int>(b.names.inputs.size()); ++p)
            for (int e = 0; e < bi.input_width(p); ++e) signals_.push_back({b.names.inputs[p][e], bi.input_source(p, e)});
        for (int k = 0; k < bi.num_cont_states(); ++k) {
            signals_.push_back({b.names.states[k], &bi.cont_states()[k]});
            signals_.push_back({b.names.derivatives[k], &bi.derivative_vector()[k]});
        }
        for (int k = 0; k < bi.num_disc_states(); ++k) signals_.push_back({b.names.disc_states[k], &bi.disc_states()[k]});
    }
    // A name given twice (a port that carries the states) reads the first.
    std::vector<SignalRef> unique;
    // emplace refuses a name it already holds, and unique.size() is the place the signal is about
    // to take. Names a, b, a give a=0 and b=1, and the third entry is dropped. The map copies the
    // name before the move empties s.
    for (SignalRef& s : signals_)
        if (signal_index_.emplace(s.name, unique.size()).second) unique.push_back(std::move(s));
    // The indices in signal_index_ count places in unique, so signals_ must be replaced by it
    // before any lookup.
    signals_ = std::move(unique);
}

Simulation::~Simulation() {
    // After run_simulation this is a second call of finish, so finish has to tolerate being
    // repeated.
    if (impl_) impl_->finish("");
}

void Simulation::set_result_sink(ResultSink* sink) {
    // Checked before the assignment, so a refused call leaves the earlier sink in place.
    if (impl_->initialized()) throw SimulationError("the results file must be given before the run starts");
    settings_.sink = sink;
}

void Simulation::initialize() {
    if (impl_->initialized()) throw SimulationError("the simulation is initialised already");
    impl_->initialize(true);
}
bool Simulation::advance_to(double t) { return impl_->advance_to(t); }
double Simulation::time() const { return impl_->time(); }
bool Simulation::initialized() const { return impl_->initialized(); }
double Simulation::next_breakpoint() const { return impl_->next_breakpoint(); }

std::vector<std::string> Simulation::signal_names() const {
    std::vector<std::string> names;
    for (const SignalRef& s : signals_) names.push_back(s.name);
    return names;
}

double Simulation::signal(std::string_view name) const {
    const auto it = signal_index_.find(std::string(name));
    // The value is read through the pointer at each call, so it follows the block's buffer. A
    // known name with a null pointer reads 0.0; an unknown name throws.
    if (it != signal_index_.end()) return signals_[it->second].value != nullptr ? *signals_[it->second].value : 0.0;
    throw ModelError("the model has no signal '" + std::string(name) + "'");
}

std::vector<std::string> Simulation::logged_names() const { return (*diagram_).logged_names(); }

std::vector<InportInfo> Simulation::inports() const {
    std::vector<InportInfo> ports;
    for (const DiagramBlock& b : (*diagram_).blocks()) {
        if (b.type != "Inport") continue;
        const host::BlockInstance& bi = *b.block;
        // An Inport's width is taken from its number of discrete states, not from its output port.
        ports.push_back({b.name, bi.num_disc_states(), b.start});
    }
    return ports;
}

std::vector<OutportInfo> Simulation::outports() const {
    std::vector<OutportInfo> ports;
    for (const DiagramBlock& b : (*diagram_).blocks())
        if (b.type == "Outport") ports.push_back({b.name, b.block->output_width(0)});
    return ports;
}

void Simulation::set_input(std::string_view inport, std::span<const double> values) { impl_->set_input(inport, values); }

std::vector<double> Simulation::output(std::string_view outport) const {
    for (const DiagramBlock& b : (*diagram_).blocks())
        if (b.type == "Outport" && b.name == outport)
            return std::vector<double>(b.block->output(0), b.block->output(0) + b.block->output_width(0));
    throw ModelError("the model has no Outport '" + std::string(outport) + "'");
}

Snapshot Simulation::snapshot() const { return impl_->snapshot(); }
void Simulation::restore(const Snapshot& snapshot) { impl_->restore(snapshot); }

int Simulation::num_states() const { return static_cast<int>(impl_->states().size()); }
// The caller's array must have room for num_states() values; nothing here checks it.
void Simulation::get_states(double* x) const { std::copy(impl_->states().begin(), impl_->states().end(), x); }
// Stores the time and copies num_states() values without computing any block. Outputs and
// derivatives follow with evaluate_derivatives or complete_step, which both work at the stored
// time and state.
void Simulation::set_time_and_states(double t, const double* x) { impl_->set_time_and_states(t, x); }
bool Simulation::evaluate_derivatives(double* dxdt) { return impl_->evaluate_derivatives(dxdt); }
bool Simulation::complete_step() { return impl_->complete_step(); }
std::string Simulation::last_problem() const { return impl_->last_problem(); }

RunResult Simulation::finish(const std::string& error) { return impl_->finish(error); }

void Simulation::look_at_start(bool with_update, const std::function<void(const Diagram&)>& view) {
    if (impl_->initialized()) throw SimulationError("the simulation is initialised already");
    Diagram& d = *diagram_;
    const double t = 0.0;
    try {
        d.initialize();
        // The clock is set before the first pass, so that blocks reading it find a major step at t
        // = 0.
        d.clock().major_step = true;
        d.clock().major_time = t;
        d.outputs(t);
        d.derivatives(t);
        view(d);
        if (with_update) {
            d.update(t);
            // The outputs are not computed again after the update, so this second view shows
            // updated states beside the outputs of the pass before it.
            view(d);
        }
        d.terminate();
    } catch (...) {
        try {
            d.terminate();
        } catch (...) {
            // The first error is the one to report.
        }
        // The inner handler has ended by now, so this rethrows the error that stopped the look,
        // not one from terminate.
        throw;
    }
}

RunResult run_simulation(Diagram& diagram, const RunSettings& settings) {
    Simulation sim(diagram, settings);
    std::string error;
    try {
        sim.initialize();
        sim.run_to_end();
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Reached after success and failure alike; error is still empty if nothing was thrown.
    return sim.finish(error);
}

}  // namespace refsim
