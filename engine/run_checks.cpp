// Checks and watches of a run; see run_checks.hpp.

#include "run_checks.hpp"

#include <cmath>

namespace refsim {

// Looks through a run's values for trouble and keeps the counts behind its notes. The non-finite
// searches walk the blocks in d.order() and stop at the first bad value, so the message names the
// earliest one in that order. Watches hold pointers straight into the blocks' outputs, which must
// stay in place while the watches are used. watch_sentinels has to run before the first
// watch_modes, because it sets the values that mode changes are measured from. The property
// failure log reads the same watches to sort its errors.
std::string non_finite_output(const Diagram& d, const std::vector<Watch>& watches, double t) {
    for (int i : d.order()) {
        const DiagramBlock& b = d.blocks()[i];
        const host::BlockInstance& bi = *b.block;
        for (int p = 0; p < bi.num_output_ports(); ++p) {
            const double* y = bi.output(p);
            for (int e = 0; e < bi.output_width(p); ++e) {
                if (std::isfinite(y[e])) continue;
                std::string problem = "non-finite output " + b.names.outputs[p][e] + " = " + number_text(y[e]) + " (" +
                                      bi.label() + ", output " + std::to_string(p) + "[" + std::to_string(e) +
                                      "]) at t = " + time_text(t);
                for (const Watch& w : watches)  // a failure the block signalled explains what follows from it
                    if (!w.is_mode && w.block == i && *w.value == w.sentinel)
                        problem += " after " + w.signal + " = " + number_text(w.sentinel) + " (" + w.meaning + ")";
                return problem;
            }
        }
    }
    return "";
}

std::string non_finite_derivative(const Diagram& d, const double* dxdt, double t) {
    for (int i : d.order()) {
        const DiagramBlock& b = d.blocks()[i];
        for (int k = 0; k < b.block->num_cont_states(); ++k) {
            // state_offset places the block's states in the diagram-wide vector: with offset 3 and
            // two states, dxdt[3] and dxdt[4] are read.
            const double v = dxdt[b.state_offset + k];
            if (std::isfinite(v)) continue;
            return "non-finite derivative " + b.names.derivatives[k] + " = " + number_text(v) + " (" +
                   b.block->label() + ", state " + b.names.states[k] + ") at t = " + time_text(t);
        }
    }
    return "";
}

std::string non_finite_state(const Diagram& d, const double* x, double t) {
    for (int i : d.order()) {
        const DiagramBlock& b = d.blocks()[i];
        for (int k = 0; k < b.block->num_cont_states(); ++k) {
            const double v = x[b.state_offset + k];
            if (std::isfinite(v)) continue;
            return "non-finite state " + b.names.states[k] + " = " + number_text(v) + " (" + b.block->label() +
                   ") at t = " + time_text(t);
        }
    }
    return "";
}

// A non-empty `chosen` replaces the declared sentinels and modes altogether, so a block whose type
// it does not name gets no watch.
std::vector<Watch> watches_of(Diagram& d, const std::vector<WatchedSignal>& chosen) {
    std::vector<Watch> watches;
    for (std::size_t i = 0; i < d.blocks().size(); ++i) {
        const DiagramBlock& b = d.blocks()[i];
        if (b.builtin) continue;
        auto add = [&](int port, int element, bool is_mode, const std::string& meaning, double sentinel) {
            // The number of ports and their widths belong to each block instance, so a signal past
            // the end of this one's outputs is skipped without an error.
            if (port >= b.block->num_output_ports() || element >= b.block->output_width(port)) return;
            Watch w;
            w.block = static_cast<int>(i);
            // The address is kept, not the value: later checks see what the block last wrote
            // without asking it again.
            w.value = &b.block->output(port)[element];
            w.signal = b.names.outputs[port][element];
            w.meaning = meaning;
            w.is_mode = is_mode;
            w.sentinel = sentinel;
            watches.push_back(w);
        };
        if (!chosen.empty()) {
            for (const WatchedSignal& w : chosen)
                if (b.type == w.type) add(w.port, w.element, w.is_mode, w.meaning, w.sentinel);
            continue;
        }
        for (const SignalMeaning& m : b.names.sentinels) add(m.port, m.element, false, m.meaning, m.value);
        if (b.names.has_mode) add(b.names.mode.port, b.names.mode.element, true, "mode", 0.0);
    }
    return watches;
}

void watch_sentinels(std::vector<Watch>& watches, bool* watching, double t) {
    if (!*watching) {  // a mode is what the first output step shows
        *watching = true;
        // watch_modes compares with last_value; without this starting value, the mode the run
        // begins in could be recorded as a switch.
        for (Watch& w : watches) w.last_value = *w.value;
    }
    for (Watch& w : watches) {
        // The comparison is exact, because a sentinel is a marker and not a measurement: for a
        // sentinel of -1, an output of -0.999 does not count.
        if (w.is_mode || *w.value != w.sentinel) continue;
        if (w.count++ == 0) w.first_time = t;
    }
}

void watch_modes(std::vector<Watch>& watches, double t) {
    constexpr std::size_t kKeptSwitches = 12;
    for (Watch& w : watches) {
        if (!w.is_mode) continue;
        const double now = *w.value;
        // NaN differs from itself, so without the second test a mode that stays NaN would count as
        // a new switch at every step.
        if (now == w.last_value || (std::isnan(now) && std::isnan(w.last_value))) continue;
        if (w.count++ == 0) w.first_time = t;
        // Only the first twelve switches are stored, which bounds the memory of a long run, while
        // count goes on: after 30 switches it is 30 with 12 entries.
        if (w.switches.size() < kKeptSwitches) w.switches.push_back({t, w.last_value, now});
        w.last_value = now;
    }
}

// Charges are matched by position: the n-th block with an inventory owns the n-th entry. The start
// call builds the list and the end call fills in the second half of each entry, so the set of
// blocks with inventories must not change in between.
void take_charges(Diagram& d, bool at_start, std::vector<BlockCharge>* charges) {
    if (at_start) charges->clear();
    std::size_t n = 0;
    for (std::size_t i = 0; i < d.blocks().size(); ++i) {
        if (d.blocks()[i].inventory == nullptr) continue;
        if (at_start) {
            charges->emplace_back();
            charges->back().block = d.blocks()[i].name;
        }
        // Reached when the end call finds fewer entries than blocks with inventories, for example
        // an empty list because no start charges were taken.
        if (n >= charges->size()) return;
        BlockCharge& c = (*charges)[n++];
        BlockInventory inventory;
        const std::string problem = d.inventory(i, &inventory);
        // The first problem is kept, so a failure at the start is not replaced by a later one at
        // the end.
        if (!problem.empty() && c.problem.empty()) c.problem = problem;
        // A failed inventory is stored as NaN, so it cannot be mistaken for a real charge of zero.
        const double mass = problem.empty() ? inventory.mass : NAN;
        const double energy = problem.empty() ? inventory.internal_energy : NAN;
        (at_start ? c.mass_start : c.mass_end) = mass;
        (at_start ? c.energy_start : c.energy_end) = energy;
    }
}

// Those while the block shows one of its own failure sentinels follow from that failure (the
// Compressor's -1 solve goes on querying at -1 Pa by design) and are counted apart.
bool PropertyFailureLog::note(int block, double t, const std::string& message, const std::vector<Watch>& watches) {
    // `block` indexes the log directly and must be below the number given to reset().
    Failures& f = failures_[static_cast<std::size_t>(block)];
    std::string after;
    for (const Watch& w : watches)
        if (!w.is_mode && w.block == block && *w.value == w.sentinel) after = w.signal + " = " + number_text(w.sentinel);
    if (!after.empty()) {
        // Only the first sentinel's text is kept for the note; returning false keeps the strict
        // setting from stopping the run on this error.
        if (f.designed++ == 0) f.designed_after = after;
        return false;
    }
    if (f.count++ == 0) {
        f.first_time = t;
        f.first_message = message;
    }
    return true;
}

// The log and d.blocks() share their index, so `d` must be the diagram that reset() was sized for.
// A block that met both kinds of error gets two notes.
void PropertyFailureLog::add_notes(const Diagram& d, std::vector<std::string>* notes) const {
    for (std::size_t i = 0; i < failures_.size(); ++i) {
        const Failures& f = failures_[i];
        const std::string& name = d.blocks()[i].name;
        if (f.count > 0)
            notes->push_back(name + ": the property library reported errors at " + std::to_string(f.count) + " step" +
                             (f.count == 1 ? "" : "s") + ", first at t = " + time_text(f.first_time) + ": " +
                             f.first_message);
        if (f.designed > 0)
            notes->push_back(name + ": the property library reported errors at " + std::to_string(f.designed) +
                             " step" + (f.designed == 1 ? "" : "s") + " while " + f.designed_after +
                             ", as that failure leads to");
    }
}

}  // namespace refsim
