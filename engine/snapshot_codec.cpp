// The snapshot codec; see snapshot_codec.hpp.  The simulation's own pack, unpack, snapshot and restore
// are here too: they are the codec applied to the run's state.

#include "snapshot_codec.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "simulation_impl.hpp"

namespace refsim {

namespace {

// Marks a snapshot's bytes; the second number is the layout version.
constexpr double kSnapshotMagic = 5.2013e9;
// check_head compares this for equality, so a record with any other number is refused outright.
// Records carry no field names: a change to the order or number of values written by
// encode_snapshot or pack needs a new number here, or old records would be read into the wrong
// fields.
constexpr double kSnapshotVersion = 3.0;

[[noreturn]] void too_short() { throw SimulationError("the snapshot does not belong to this model (it is too short)"); }

// The magic number and the version, the first two values of a record.
void check_head(const std::vector<double>& d) {
    // The order matters: d[0] may be read only once the record is known not to be empty, and the
    // magic number is judged before the length, so a foreign record of one value is reported as no
    // snapshot rather than as too short.
    if (d.empty()) too_short();
    if (d[0] != kSnapshotMagic) throw SimulationError("not a snapshot of a simulation");
    if (d.size() < 2) too_short();
    if (d[1] != kSnapshotVersion) throw SimulationError("a snapshot of another version of the engine");
}

}  // namespace

double Unpacker::get() {
    need(1);
    return in_[pos_++];
}

// The length is checked for all n values before any is copied, so a short record leaves x
// untouched.
void Unpacker::get(double* x, int n) {
    need(static_cast<std::size_t>(n));
    std::copy(in_.begin() + static_cast<std::ptrdiff_t>(pos_), in_.begin() + static_cast<std::ptrdiff_t>(pos_ + n), x);
    pos_ += static_cast<std::size_t>(n);
}

// Reading up to the very end is allowed: with 5 values and pos_ at 3, n = 2 passes and n = 3
// throws.
void Unpacker::need(std::size_t n) const {
    if (pos_ + n > in_.size()) too_short();
}

// No lengths are written here. unpack_blocks takes each size from the live diagram, so the two
// functions must visit the same arrays in the same order, and the layouts must have been compared
// before a record is unpacked.
void pack_blocks(Packer& p, const Diagram& d) {
    for (const DiagramBlock& b : d.blocks()) {
        const host::BlockInstance& bi = *b.block;
        for (int port = 0; port < bi.num_output_ports(); ++port) p.put(bi.output(port), bi.output_width(port));
        p.put(bi.cont_states(), bi.num_cont_states());
        p.put(bi.derivative_vector(), bi.num_cont_states());
        p.put(bi.disc_states(), bi.num_disc_states());
        p.put(bi.rwork(), bi.num_rwork());
        // The cast is there to call record() on a const block; the flag is only read.
        p.put(const_cast<host::BlockInstance&>(bi).record().solver_needs_reset ? 1.0 : 0.0);
    }
    // The algebraic loops' Newton iterations carry their Jacobians from pass to pass.
    for (const AlgebraicLoop& loop : d.loops()) {
        p.put(loop.have_jacobian ? 1.0 : 0.0);
        p.put(loop.checked ? 1.0 : 0.0);
        p.put(loop.jacobian.data(), static_cast<int>(loop.jacobian.size()));
    }
}

// Values go straight into the blocks' own arrays. An exception halfway leaves some blocks new and
// others old, which is why restore() keeps a snapshot to go back to.
void unpack_blocks(Unpacker& u, Diagram& d) {
    for (DiagramBlock& b : d.blocks()) {
        host::BlockInstance& bi = *b.block;
        for (int port = 0; port < bi.num_output_ports(); ++port) u.get(bi.output(port), bi.output_width(port));
        u.get(bi.cont_states(), bi.num_cont_states());
        u.get(bi.derivative_vector(), bi.num_cont_states());
        u.get(bi.disc_states(), bi.num_disc_states());
        u.get(bi.rwork(), bi.num_rwork());
        bi.record().solver_needs_reset = u.get() != 0.0;
    }
    for (AlgebraicLoop& loop : d.loops()) {
        loop.have_jacobian = u.get() != 0.0;
        loop.checked = u.get() != 0.0;
        u.get(loop.jacobian.data(), static_cast<int>(loop.jacobian.size()));
    }
}

// The number of watches is not written; it is part of the layout. Each watch takes four values
// plus three per switch, so one with 2 switches takes 10.
void pack_watches(Packer& p, const std::vector<Watch>& watches) {
    for (const Watch& w : watches) {
        p.put(static_cast<double>(w.count));
        p.put(w.first_time);
        p.put(w.last_value);
        // The one length inside a state record: switches pile up during a run, while the other
        // arrays take their size from the simulation that reads them.
        p.put(static_cast<double>(w.switches.size()));
        for (const Watch::Switch& s : w.switches) {
            p.put(s.t);
            p.put(s.from);
            p.put(s.to);
        }
    }
}

void unpack_watches(Unpacker& u, std::vector<Watch>& watches) {
    for (Watch& w : watches) {
        w.count = static_cast<long>(u.get());
        w.first_time = u.get();
        w.last_value = u.get();
        const double n = u.get();
        // Written as a negated range so that NaN, which fails both comparisons, is refused too. It
        // must come before the conversion to size_t and the resize. check_state() uses the same
        // limit of 1e6.
        if (!(n >= 0.0 && n <= 1e6)) throw SimulationError("the snapshot does not belong to this model");
        w.switches.resize(static_cast<std::size_t>(n));
        for (Watch::Switch& s : w.switches) {
            s.t = u.get();
            s.from = u.get();
            s.to = u.get();
        }
    }
}

// The list is compared whole with the restoring simulation's own. For example, one block with two
// output ports of widths 1 and 3, 2 continuous states, no discrete ones and a work vector of 4, in
// a model with 2 states and neither watches nor loops, gives 1, 2, 2, 1, 3, 2, 0, 4, 0.
std::vector<double> diagram_layout(const Diagram& d, std::size_t states, std::size_t watches) {
    std::vector<double> l;
    l.push_back(static_cast<double>(d.blocks().size()));
    l.push_back(static_cast<double>(states));
    for (const DiagramBlock& b : d.blocks()) {
        const host::BlockInstance& bi = *b.block;
        l.push_back(bi.num_output_ports());
        for (int p = 0; p < bi.num_output_ports(); ++p) l.push_back(bi.output_width(p));
        l.push_back(bi.num_cont_states());
        l.push_back(bi.num_disc_states());
        l.push_back(bi.num_rwork());
    }
    l.push_back(static_cast<double>(watches));
    // The loop count needs no entry of its own: these are the last values, so another number of
    // loops makes a list of another length, which compares unequal.
    for (const AlgebraicLoop& loop : d.loops()) l.push_back(static_cast<double>(loop.sources.size()));
    return l;
}

// A record with every list empty encodes to 10 values: magic, version, the layout's length, the
// two restart values, four more zero lengths and the closing flag.
std::vector<double> encode_snapshot(const SnapshotRecord& r) {
    std::vector<double> d = {kSnapshotMagic, kSnapshotVersion};
    auto block = [&](const std::vector<double>& v) {
        d.push_back(static_cast<double>(v.size()));
        d.insert(d.end(), v.begin(), v.end());
    };
    block(r.layout);
    d.push_back(r.restart_pending ? 1.0 : 0.0);
    d.push_back(r.restart_time);
    block(r.stops);
    block(r.at_restart);
    block(r.now);
    block(r.held);
    // This must stay the last value: Snapshot::from_bytes reads it from the back without decoding
    // the record.
    d.push_back(r.held.empty() ? 0.0 : 1.0);
    return d;
}

// Judges only the record's shape and its two flags. Whether the contents fit the model and make
// sense is left to check_snapshot().
SnapshotRecord decode_snapshot(const std::vector<double>& d) {
    std::size_t pos = 0;
    auto next = [&]() {
        if (pos >= d.size()) too_short();
        return d[pos++];
    };
    auto block = [&](std::vector<double>* out) {
        const double n = next();
        // The negated test also refuses NaN. It keeps the copy below within d, and a length that
        // ends exactly at the end of d is accepted.
        if (!(n >= 0.0 && pos + static_cast<std::size_t>(n) <= d.size())) too_short();
        out->assign(d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(pos + static_cast<std::size_t>(n)));
        pos += static_cast<std::size_t>(n);
    };
    check_head(d);
    pos = 2;
    SnapshotRecord r;
    block(&r.layout);
    const double pending = next();
    if (pending != 0.0 && pending != 1.0)
        throw SimulationError("the snapshot is damaged or foreign: its restart flag is " + number_text(pending));
    r.restart_pending = pending != 0.0;
    r.restart_time = next();
    block(&r.stops);
    block(&r.at_restart);
    block(&r.now);
    block(&r.held);
    const double holds = next();  // whether it holds a row: the held block says so too
    if (holds != (r.held.empty() ? 0.0 : 1.0))
        throw SimulationError("the snapshot is damaged or foreign: its held-row flag is " + number_text(holds));
    // Values left over mean that some length did not fit, so the blocks read above cannot be
    // relied on either.
    if (pos != d.size()) throw SimulationError("the snapshot does not belong to this model (it is too long)");
    return r;
}

// ---- Snapshot ----

std::vector<std::uint8_t> Snapshot::bytes() const {
    std::vector<std::uint8_t> b(sizeof(double) * (data_.size() + 1));
    std::memcpy(b.data(), &time_, sizeof(double));
    // A default-made Snapshot has no data, and memcpy must not be handed a null pointer even for
    // zero bytes.
    if (!data_.empty()) std::memcpy(b.data() + sizeof(double), data_.data(), sizeof(double) * data_.size());
    return b;
}

Snapshot Snapshot::from_bytes(std::span<const std::uint8_t> bytes) {
    // The least that can be read is the time, the magic number and the version. With 8-byte
    // doubles, 24 bytes pass and leave two values in data_, while 20 or 30 bytes are refused.
    if (bytes.size() < 3 * sizeof(double) || bytes.size() % sizeof(double) != 0)
        throw SimulationError("not a snapshot of a simulation (" + std::to_string(bytes.size()) + " bytes)");
    Snapshot s;
    std::memcpy(&s.time_, bytes.data(), sizeof(double));
    s.data_.resize(bytes.size() / sizeof(double) - 1);
    std::memcpy(s.data_.data(), bytes.data() + sizeof(double), bytes.size() - sizeof(double));
    if (s.data_[0] != kSnapshotMagic) throw SimulationError("not a snapshot of a simulation");
    // Taken on trust from the last value for now; decode_snapshot() compares it with the held
    // block when the snapshot is restored.
    s.holds_row_ = s.data_.back() == 1.0;
    return s;
}

// ---- the simulation's state ----

std::vector<double> Simulation::Impl::layout() const { return diagram_layout(d_, x_.size(), watches_.size()); }

// unpack() and check_state() walk the same sequence, so the three must change together. The time
// has to stay first, because check_snapshot() reads it as element 0 of both state records.
void Simulation::Impl::pack(std::vector<double>* out) const {
    Packer p(out);
    p.put(t_);
    p.put(d_.clock().major_step ? 1.0 : 0.0);
    p.put(d_.clock().major_time);
    p.put(x_.data(), static_cast<int>(x_.size()));
    p.put(dxdt_.data(), static_cast<int>(dxdt_.size()));
    pack_blocks(p, d_);
    // The seven counts are listed in the same order in unpack() and, by their labels, in
    // check_state().
    for (long n : {result_.major_steps, result_.output_passes, result_.derivative_passes, result_.restarts, result_.rows,
                   result_.located_switches, result_.search_passes})
        p.put(static_cast<double>(n));
    p.put(last_located_);
    // The pointer from reserve() holds only until the next put(), which may move the vector's
    // storage; save_state fills the room before that.
    envelope_.save_state(p.reserve(envelope_.state_size()));
    p.put(watching_ ? 1.0 : 0.0);
    pack_watches(p, watches_);
}

// Overwrites the simulation field by field while reading, so it expects a record that
// check_state() has passed, or one this simulation packed itself.
void Simulation::Impl::unpack(const std::vector<double>& in) {
    Unpacker u(in);
    t_ = u.get();
    d_.clock().major_step = u.get() != 0.0;
    d_.clock().major_time = u.get();
    u.get(x_.data(), static_cast<int>(x_.size()));
    u.get(dxdt_.data(), static_cast<int>(dxdt_.size()));
    unpack_blocks(u, d_);
    for (long* n : {&result_.major_steps, &result_.output_passes, &result_.derivative_passes, &result_.restarts, &result_.rows,
                    &result_.located_switches, &result_.search_passes})
        *n = static_cast<long>(u.get());
    last_located_ = u.get();
    std::vector<double> envelope_state(envelope_.state_size());
    u.get(envelope_state.data(), static_cast<int>(envelope_state.size()));
    envelope_.load_state(envelope_state.data());
    watching_ = u.get() != 0.0;
    unpack_watches(u, watches_);
    if (!u.done()) throw SimulationError("the snapshot does not belong to this model (it is too long)");
}

// Two state records are kept, at the latest restart and now, because pack() does not save the
// integrator's history. take_up() rebuilds that history by replaying the recorded stops from the
// first record, then lays the second over the result.
Snapshot Simulation::Impl::snapshot() const {
    if (!initialized_) throw SimulationError("a snapshot needs an initialised simulation");
    SnapshotRecord r;
    r.layout = layout();
    r.restart_pending = restart_pending_;
    r.restart_time = restart_time_;
    r.stops = stops_since_restart_;
    r.at_restart = at_restart_;
    pack(&r.now);
    rows_.held(&r.held);  // a model with Inports holds the latest step's row back; it belongs to the snapshot
    Snapshot s;
    s.time_ = t_;
    s.data_ = encode_snapshot(r);
    s.holds_row_ = !r.held.empty();
    return s;
}

// The same steps again, unlogged, from the latest restart up to `end`: the solver's history is then the
// original's.
void Simulation::Impl::replay(const std::vector<double>& stops, double end) {
    replaying_ = true;
    try {
        for (double stop : stops) {
            // The last stop may lie beyond the snapshot. With stops 1, 2 and 5 and end = 3,
            // advance_to is called with 1, 2 and 3; with end equal to the restart time no step is
            // taken.
            if (t_ >= end) break;
            advance_to(std::min(stop, end));
        }
    } catch (...) {
        replaying_ = false;
        throw;
    }
    replaying_ = false;
}

namespace {

// A field of a snapshot that no simulation could have written.
[[noreturn]] void bad_field(const std::string& field, double value) {
    throw SimulationError("the snapshot is damaged or foreign: its " + field + " is " + number_text(value));
}

void check_finite(double value, const std::string& field) {
    if (!std::isfinite(value)) bad_field(field, value);
}

void check_flag(double value, const std::string& field) {
    if (value != 0.0 && value != 1.0) bad_field(field, value);
}

void check_count(double value, const std::string& field) {
    // The upper bound lies below 2^53, so each whole number in the range is exact in a double and
    // the floor test means what it says. NaN fails the comparisons and is refused.
    if (!(value >= 0.0 && value <= 9e15 && value == std::floor(value))) bad_field(field, value);
}

void check_time(double value, double latest, const std::string& field) {
    if (!(std::isfinite(value) && value >= 0.0 && value <= latest)) bad_field(field, value);
}

}  // namespace

// Walks a state record as unpack() reads it, checking every field it can judge: times within the run,
// states, derivatives, outputs and discrete states finite, flags 0 or 1, counts whole and not negative.
// A block's work vector is the block's own business and is taken as it is.
void Simulation::Impl::check_state(const std::vector<double>& in, const char* which, double latest) const {
    const std::string part = std::string(which) + " ";
    Unpacker u(in);
    check_time(u.get(), latest, part + "time");
    check_flag(u.get(), part + "major-step flag");
    check_time(u.get(), latest, part + "major-step time");
    for (std::size_t i = 0; i < x_.size(); ++i) check_finite(u.get(), part + "state " + std::to_string(i));
    for (std::size_t i = 0; i < dxdt_.size(); ++i) check_finite(u.get(), part + "derivative " + std::to_string(i));
    for (const DiagramBlock& b : d_.blocks()) {
        const host::BlockInstance& bi = *b.block;
        const std::string block = part + "block '" + b.name + "' ";
        for (int port = 0; port < bi.num_output_ports(); ++port)
            for (int e = 0; e < bi.output_width(port); ++e)
                check_finite(u.get(), block + "output " + std::to_string(port) + "[" + std::to_string(e) + "]");
        for (int i = 0; i < bi.num_cont_states(); ++i) check_finite(u.get(), block + "state " + std::to_string(i));
        for (int i = 0; i < bi.num_cont_states(); ++i) check_finite(u.get(), block + "derivative " + std::to_string(i));
        for (int i = 0; i < bi.num_disc_states(); ++i)
            check_finite(u.get(), block + "discrete state " + std::to_string(i));
        // Read and dropped, so that the reader stays in step with what pack_blocks() wrote.
        for (int i = 0; i < bi.num_rwork(); ++i) (void)u.get();
        check_flag(u.get(), block + "solver-reset flag");
    }
    for (const AlgebraicLoop& loop : d_.loops()) {
        const std::string what = part + "algebraic loop " + loop.path + " ";
        check_flag(u.get(), what + "Jacobian flag");
        check_flag(u.get(), what + "checked flag");
        for (std::size_t i = 0; i < loop.jacobian.size(); ++i) check_finite(u.get(), what + "Jacobian");
    }
    for (const char* count : {"major steps", "output passes", "derivative passes", "restarts", "rows",
                              "located switches", "search passes"})
        check_count(u.get(), part + count);
    const double located = u.get();
    // -1 is let through first, since the time check refuses negative values.
    if (located != -1.0) check_time(located, latest, part + "last located switch");
    // The envelope's state is walked as pairs, a count and then a time, hence half of its size.
    for (std::size_t i = 0; i < envelope_.state_size() / 2; ++i) {
        check_count(u.get(), part + "envelope count");
        check_finite(u.get(), part + "envelope time");
    }
    check_flag(u.get(), part + "watching flag");
    for (const Watch& w : watches_) {
        const std::string watch = part + "watch of " + w.signal + " ";
        check_count(u.get(), watch + "count");
        check_finite(u.get(), watch + "first time");
        check_finite(u.get(), watch + "last value");
        const double n = u.get();
        check_count(n, watch + "switch count");
        // Judged here as well as in unpack_watches(), so that the refusal comes before anything in
        // the simulation has changed.
        if (n > 1e6) bad_field(watch + "switch count", n);
        for (double k = 0; k < n; ++k) {
            check_time(u.get(), latest, watch + "switch time");
            check_finite(u.get(), watch + "switch mode");
            check_finite(u.get(), watch + "switch mode");
        }
    }
    if (!u.done()) throw SimulationError("the snapshot does not belong to this model (it is too long)");
}

void Simulation::Impl::check_snapshot(double time, const SnapshotRecord& r) const {
    // Comes first because check_state() walks the records with this model's sizes, which mean
    // nothing for a record of another layout.
    if (r.layout != layout()) throw SimulationError("the snapshot does not belong to this model (its blocks differ)");
    if (!r.held.empty() && r.held.size() != rows_.width() + 1)
        throw SimulationError("the snapshot does not belong to this model (its row differs)");
    // The snapshot's time is bounded by the stop time before it serves as the upper bound for the
    // restart time and both state records.
    check_time(time, s_.stop_time, "time");
    check_time(r.restart_time, time, "restart time");
    // The stops asked since the restart (the last may lie beyond the snapshot's time).
    for (double stop : r.stops) check_time(stop, s_.stop_time, "stop time");
    check_state(r.at_restart, "restart", time);
    check_state(r.now, "current", time);
    // Element 0 exists, as check_state() has already read it. Exact comparison is right because
    // snapshot() takes both numbers from t_.
    if (r.now[0] != time) bad_field("current time", r.now[0]);
    if (r.at_restart[0] != r.restart_time) bad_field("restart state's time", r.at_restart[0]);
    for (double v : r.held) check_finite(v, "held row");
}

// Serves both the snapshot being restored and the way back after a failure. The order is fixed:
// restart state, integrator reset, replay, then the current state.
void Simulation::Impl::take_up(double time, const SnapshotRecord& r) {
    rows_.drop_held();
    rows_.drop_major();
    restart_pending_ = false;
    unpack(r.at_restart);
    // Must follow the unpack, which puts the restart's states into x_, and precede the replay,
    // which builds the solver's history from here.
    integrator_->reset(r.restart_time, x_.data());
    restart_time_ = r.restart_time;
    at_restart_ = r.at_restart;
    replay(r.stops, time);
    // Set after the replay, so that the list ends up as recorded whatever the replay did to it.
    stops_since_restart_ = r.stops;
    // Replaces the states, counts and watches the replay moved with the recorded ones. unpack()
    // does not touch integrator_, so the history just rebuilt stays.
    unpack(r.now);
    d_.load_states(x_.data());
    restart_pending_ = r.restart_pending;
    before_step_.clear();
    rows_.set_held(r.held);
    result_.interrupted = false;
}

// Every field is checked before any is taken up; should taking it up still fail (a block refusing the
// state during the replay), the simulation goes back to where it was, so that a refused snapshot leaves
// it usable.
void Simulation::Impl::restore(const Snapshot& snap) {
    if (finished_) throw SimulationError("the simulation has finished");
    // Done before initialize(), so that a foreign record is refused without initialising the
    // simulation.
    check_head(snap.data_);
    // layout() needs the sizes of an initialised simulation, and snapshot() below throws without
    // one.
    if (!initialized_) initialize(false);
    const SnapshotRecord r = decode_snapshot(snap.data_);
    check_snapshot(snap.time_, r);
    // Taken after the checks and before the first change, so it holds the state to return to.
    const Snapshot before = snapshot();
    try {
        take_up(snap.time_, r);
    } catch (const std::exception& e) {
        const std::string why = e.what();
        // Goes through the same replay as any restore. No check_snapshot() is needed, as the
        // record was made a moment ago by this simulation.
        take_up(before.time_, decode_snapshot(before.data_));
        throw SimulationError("the snapshot cannot be taken up (" + why + "); the simulation is as it was");
    }
}

}  // namespace refsim
