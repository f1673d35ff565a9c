// The charge and energy account of a run's blocks and of the whole model; see audit.hpp.
#include "audit.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "csv_record.hpp"
#include "block_inventory.hpp"
#include "refsim/diagram.hpp"
#include "output_file.hpp"
#include "result_sink.hpp"

namespace refsim::audit {

namespace fs = std::filesystem;

// ---- results CSV ---------------------------------------------------------------------------------------------

namespace {

// Results files beyond this are refused before they are read (the plot's bound).
constexpr std::size_t kResultsFileBytes = std::size_t(1) << 30;

}  // namespace

std::string read_results_text(const fs::path& file) {
    // The size bound goes to read_input_file together with the words "results file", which name
    // the input for that call. The shift makes the bound 2^30 bytes, computed as size_t so that it
    // does not pass through int.
    return read_input_file(file, kResultsFileBytes, "results file");
}

// Meant to run before anything is written: audit_main calls it once the model is loaded and before
// the results are read, so a wrong --output ends the run with both inputs untouched. The loop
// tests the results first, so if both inputs are the same path the message speaks of the results
// file.
void refuse_output_over_inputs(const fs::path& output, const fs::path& results, const fs::path& model) {
    for (const fs::path& input : {results, model})
        if (same_existing_file(output, input))
            throw std::runtime_error("the output " + output.string() + " is " +
                                     (input == results ? "the results file" : "the model file") +
                                     " the audit reads; choose another --output");
}

// Looks the name up by a linear scan, and the first match wins if a header repeats a name. The
// accountants keep pointers to the returned vector for the whole account, so the table must
// outlive them and its columns must not be resized meanwhile.
const std::vector<double>& ResultsTable::column(const std::string& name) const {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return columns[i];
    throw std::runtime_error("results file " + file.string() + " has no signal '" + name + "'");
}

ResultsTable read_results_csv(const fs::path& file) {
    if (file.extension() != ".csv")
        throw std::runtime_error("results file " + file.string() + ": the audit reads CSV results (.csv)");
    std::istringstream in(read_results_text(file));
    ResultsTable t;
    t.file = file;
    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error("results file " + file.string() + " is empty");
    std::vector<std::string> header = split_csv_record(line);
    if (header.empty() || header[0] != "time")
        throw std::runtime_error("results file " + file.string() + ": the first column must be 'time'");
    // names leaves out the leading time column, so names[i] belongs to columns[i] while field i of
    // a line belongs to columns[i - 1].
    t.names.assign(header.begin() + 1, header.end());
    t.columns.resize(t.names.size());
    long number = 1;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        const std::vector<std::string> f = split_csv_record(line);
        // Besides reporting a malformed row, this check keeps columns[i - 1] in range below and
        // all columns as long as the time vector, which the account relies on when it indexes them
        // by row.
        if (f.size() != header.size())
            throw std::runtime_error("results file " + file.string() + " line " + std::to_string(number) + " has " +
                                     std::to_string(f.size()) + " fields, the header " + std::to_string(header.size()));
        for (std::size_t i = 0; i < f.size(); ++i) {
            double v = 0.0;
            // from_chars ignores the locale, so the decimal sign is a point whatever the
            // environment says. Comparing end with the end of the field rejects trailing text:
            // "1.5x" parses as 1.5 but stops one character early, and an empty field fails through
            // ec.
            auto [end, ec] = std::from_chars(f[i].data(), f[i].data() + f[i].size(), v);
            if (ec != std::errc() || end != f[i].data() + f[i].size())
                throw std::runtime_error("results file " + file.string() + " line " + std::to_string(number) +
                                         ": '" + f[i] + "' is not a number");
            (i == 0 ? t.time : t.columns[i - 1]).push_back(v);
        }
    }
    // The integration works on the interval between rows k - 1 and k, so one row alone gives
    // nothing to integrate.
    if (t.time.size() < 2) throw std::runtime_error("results file " + file.string() + " holds fewer than two rows");
    return t;
}

// ---- the account -------------------------------------------------------------------------------------------

namespace {

// Types whose output can be recomputed at any time by calling outputs(tau), with no need to
// interpolate between rows. find_input also asks for the block to be built in, so a plug-in that
// shares one of these names is not treated as a source.
const std::set<std::string> kTimeSources = {"Constant", "Step", "Ramp", "Table"};

// Where the value of one block input comes from: a time source evaluated at any time, or a column.
struct InputSignal {
    // find_input sets source or column, or leaves both null and fills constant. Readers of this
    // struct must test the pointers before they fall back on constant, which stays 0 for a wired
    // input.
    host::BlockInstance* source = nullptr;  // a time source
    int element = 0;
    const std::vector<double>* column = nullptr;
    double constant = 0.0;  // an unwired input
};

// The time between rows k - 1 and k, cut into stretches at the breakpoints inside it.  A signal that
// follows the rows is linear between them; where a breakpoint falls in (t0, t1] it may jump there, and
// is held from the left before the first one and taken from the right after it.
struct RowInterval {
    double t0 = 0.0, t1 = 0.0;
    std::vector<double> cuts;       // t0, the breakpoints strictly inside, t1
    double first_break = INFINITY;  // the first breakpoint in (t0, t1], or none
    // The weight of row k in such a signal at the time tau.
    double weight(double tau) const {
        // With rows at 1 and 2 and no breakpoint, tau = 1.5 weighs 0.5. With a breakpoint at 1.25
        // the stretch midpoints 1.125 and 1.625 weigh 0 and 1. With a breakpoint at 2 itself the
        // midpoint 1.5 weighs 0, so the whole interval holds the value of row k - 1. Without a
        // breakpoint this divides by t1 - t0, so the row times must differ.
        return first_break < INFINITY ? (tau < first_break ? 0.0 : 1.0) : (tau - t0) / (t1 - t0);
    }
};

// What every block's account shares: the diagram built for the audit, the results and the times at
// which the model's sources may jump.
struct AuditContext {
    // account_model fills this struct by position, so a change in the order of the fields must be
    // made there too.
    Diagram& diagram;
    const ResultsTable& results;
    // Parallel to logged_values: entry i is the results column name of the signal whose value
    // lives at address i. find_input goes from an address to a column through this pair.
    std::vector<std::string> logged_names;
    std::vector<const double*> logged_values;
    std::vector<double> breakpoints;
    // Sources that have already been through their start sequence. One source may feed several
    // inputs, and this keeps it from being started again for the second one.
    std::set<host::BlockInstance*> started;
    std::set<const DiagramBlock*> inside;  // blocks that pass the refrigerant on inside a cycle

    // Needs k >= 1. For rows at 1 and 2 and breakpoints 1.25 and 2 the cuts are 1, 1.25, 2 and
    // first_break is 1.25. The cuts take the order of the breakpoints, so those must be ascending;
    // a repeated one gives a stretch of length zero, which adds nothing to the integrals.
    RowInterval interval(std::size_t k) const {
        RowInterval r;
        r.t0 = results.time[k - 1];
        r.t1 = results.time[k];
        r.cuts = {r.t0};
        for (double bp : breakpoints)
            if (bp > r.t0 && bp <= r.t1) {
                // A breakpoint exactly on t1 sets first_break but adds no cut, since t1 closes the
                // last stretch anyway. One exactly on t0 belongs to the interval before.
                r.first_break = std::min(r.first_break, bp);
                if (bp < r.t1) r.cuts.push_back(bp);
            }
        r.cuts.push_back(r.t1);
        return r;
    }
    // The comparison is exact: a row counts as a breakpoint when its time read from the file
    // equals the breakpoint to the last bit.
    bool is_breakpoint(double t) const {
        return std::find(breakpoints.begin(), breakpoints.end(), t) != breakpoints.end();
    }
    // A time source's value at tau inside the stretch that starts at the major step `from`.
    double source_value(const InputSignal& s, double from, double tau) {
        // The clock belongs to the whole diagram, so it is set anew before each evaluation instead
        // of relying on what the previous call left. Marking a minor step that began at `from` is
        // what lets before_row ask for the value at a row's time as the stretch before that row
        // sees it.
        diagram.clock().major_step = false;
        diagram.clock().major_time = from;
        s.source->outputs(tau);
        return s.source->output(0)[s.element];
    }
    // An input's value at row k (a time source at the row's time, as its major step shows it).
    double at_row(const InputSignal& s, std::size_t k) {
        // A logged column is read directly. A source is evaluated as a major step at the row's own
        // time, so at a breakpoint it shows the value after the jump, the counterpart of what
        // before_row returns.
        if (s.column) return (*s.column)[k];
        if (!s.source) return s.constant;
        diagram.clock().major_step = true;
        diagram.clock().major_time = results.time[k];
        s.source->outputs(results.time[k]);
        return s.source->output(0)[s.element];
    }
    // The value just before row k: a time source on the stretch before it; a signal another block
    // computes is taken as continuous there (its jumps, if any, stay in the drift).
    double before_row(const InputSignal& s, std::size_t k) {
        // Needs k >= 1. Since a column or a constant gives the same value here as in at_row, a
        // difference between the two calls can come from time sources alone.
        if (s.source) return source_value(s, results.time[k - 1], results.time[k]);
        return at_row(s, k);
    }
};

// Identifies the origin of an input by address: the pointer the input reads from is compared with
// the output elements of the time sources, then with the logged signals. It must therefore run
// before take_inputs points the block's inputs at the accountant's buffer. Sources are tried first
// so that a source that is also logged is evaluated at the exact time instead of interpolated
// between rows.
InputSignal find_input(AuditContext& c, const DiagramBlock& block, int port, int element) {
    const double* p = block.block->input_source(port, element);
    InputSignal s;
    for (DiagramBlock& b : c.diagram.blocks()) {
        if (!b.builtin || !kTimeSources.count(b.type)) continue;
        for (int e = 0; e < b.block->output_width(0); ++e) {
            if (&b.block->output(0)[e] != p) continue;
            // insert reports true the first time a source is met, so the start sequence runs once
            // per source and before at_row or source_value asks it for outputs.
            if (c.started.insert(b.block.get()).second) {
                b.block->initialize_sample_times();
                b.block->start();
                b.block->initialize_conditions();
            }
            s.source = b.block.get();
            s.element = e;
            return s;
        }
    }
    for (std::size_t i = 0; i < c.logged_values.size(); ++i)
        if (c.logged_values[i] == p) {
            s.column = &c.results.column(c.logged_names[i]);
            return s;
        }
    s.constant = *p;  // not wired: the host's fixed value
    return s;
}

std::string general(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// A block that exchanges energy with the refrigerant passing through it and holds none of its own.
bool passes_refrigerant(const DiagramBlock& b) { return b.inventory == nullptr && !b.names.energy_flows.empty(); }

// Whether the enthalpy of a stream of `b` is wired from (an inflow) or to (an outflow) block `other`.
bool stream_touches(const DiagramBlock& b, const RefrigerantStream& s, const DiagramBlock& other) {
    // The enthalpy signal alone decides; the mass flow's wiring is not looked at.
    const SignalElement& h = s.enthalpy;
    const host::BlockInstance& o = *other.block;
    if (h.is_input) {
        // An inflow's enthalpy is an input of `b`, so `other` touches it when the address it reads
        // lies inside one of the output buffers of `other`.
        const double* from = b.block->input_source(h.port, h.element);
        for (int p = 0; p < o.num_output_ports(); ++p)
            if (from >= o.output(p) && from < o.output(p) + o.output_width(p)) return true;
        return false;
    }
    // An outflow's enthalpy is an output of `b`. The test runs the other way round: some input
    // element of `other` must read from exactly this address.
    const double* value = b.block->output(h.port) + h.element;
    for (int p = 0; p < o.num_input_ports(); ++p)
        for (int e = 0; e < o.input_width(p); ++e)
            if (o.input_source(p, e) == value) return true;
    return false;
}

// The blocks that pass the refrigerant on between blocks with an inventory: one feeds a holding block's
// inflow and another holding block's outflow feeds it (a compressor inside the cycle).  One that sits
// at the model's edge (fed by a source, or discharging into a sink) stays outside the account, and the
// stream it touches crosses the boundary.
std::set<const DiagramBlock*> passing_inside(const Diagram& d) {
    std::set<const DiagramBlock*> inside;
    for (const DiagramBlock& p : d.blocks()) {
        if (!passes_refrigerant(p)) continue;
        bool feeds = false, fed = false;
        for (const DiagramBlock& b : d.blocks()) {
            if (b.inventory == nullptr || &b == &p) continue;
            // Seen from the holding block `b`: if the stream's enthalpy is an input, `p` supplies
            // it and so feeds; if it is an output, `p` receives it and so is fed. Both flags may
            // come from the same holding block, as when a compressor takes from and returns to a
            // single one.
            for (const RefrigerantStream& s : b.names.streams)
                if (stream_touches(b, s, p)) (s.enthalpy.is_input ? feeds : fed) = true;
        }
        if (feeds && fed) inside.insert(&p);
    }
    return inside;
}

// Whether a stream of `b` runs through a block inside the cycle: then it is not across the boundary.
bool stream_passes(const DiagramBlock& b, const RefrigerantStream& s, const std::set<const DiagramBlock*>& inside) {
    for (const DiagramBlock* p : inside)
        if (stream_touches(b, s, *p)) return true;
    return false;
}

// The logged columns of a vector a block may carry on an output port (states, discrete states).
std::vector<const std::vector<double>*> vector_columns(const ResultsTable& results, const BlockSignalNames& names,
                                                       int on_output, const std::vector<std::string>& own) {
    // A non-negative on_output means the vector is logged as the elements of that output port, so
    // the port's signal names are used; otherwise the block's own list of names applies. A name
    // that is not in the results makes column() throw, which ends the account.
    const std::vector<std::string>& logged = on_output >= 0 ? names.outputs[static_cast<std::size_t>(on_output)] : own;
    std::vector<const std::vector<double>*> columns;
    for (const std::string& name : logged) columns.push_back(&results.column(name));
    return columns;
}

// One signal a stream or an energy flow reads: an input, or an output from its logged column with
// its value at the start of each stretch (the row's, or after a switch at that row the new mode's).
struct FlowSignal {
    bool is_input = false;
    std::size_t input = 0;  // into the block's inputs, flattened
    int port = 0, element = 0;
    // column and left stay empty for an input. For an output, left begins as a copy of the column
    // and switch_at overwrites single rows: column[k] ends the interval before row k, left[k]
    // begins the one after it.
    const std::vector<double>* column = nullptr;
    std::vector<double> left;
};

// Works in three steps that must keep their order: the constructor resolves the wiring into
// signals, take_inputs then moves the block onto u_, and account() computes the rows and the
// integrals. It holds references to the context and to a block of the diagram, so both must
// outlive it.
class BlockAccountant {
public:
    BlockAccountant(AuditContext& c, std::size_t index) : c_(c), b_(c.diagram.blocks()[index]), index_(index) {
        host::BlockInstance& bi = *b_.block;
        for (int p = 0; p < bi.num_input_ports(); ++p) {
            // Offset of the port's first element in the flattened input list. Ports of width 2 and
            // 3 get offsets 0 and 2, so element 2 of port 1 is input 4. u_, the row buffers and
            // FlowSignal::input share this numbering.
            offset_.push_back(in_.size());
            for (int e = 0; e < bi.input_width(p); ++e) in_.push_back(find_input(c_, b_, p, e));
        }
        x_cols_ = vector_columns(c_.results, b_.names, b_.names.states_on_output, b_.names.states);
        xd_cols_ = vector_columns(c_.results, b_.names, b_.names.disc_states_on_output, b_.names.disc_states);
        // signal() looks up offset_, so the streams can be resolved only after the loop over the
        // input ports. boundary_ gets one entry per stream in the same order, and stretches()
        // pairs the two by index.
        for (const RefrigerantStream& s : b_.names.streams) {
            streams_.push_back({signal(s.mass_flow), signal(s.enthalpy), s.sign});
            boundary_.push_back(!stream_passes(b_, s, c.inside));
        }
        // Kept in the order of names.energy_flows, because stretches() finds the sign of a flow by
        // its position in flows_.
        for (const EnergyFlow& f : b_.names.energy_flows) flows_.push_back(signal({f.is_input, f.port, f.element, f.signal}));
    }

    // After every block's accountant is made (the wiring has been read): the block reads its inputs
    // from the accountant's buffers, so that its output step can run at a row's values.
    void take_inputs() {
        host::BlockInstance& bi = *b_.block;
        // Sized before the connections are made: the block keeps the addresses of these elements,
        // so u_ must not be resized afterwards. Writing to u_ is from then on the same as setting
        // the block's inputs.
        u_.assign(in_.size(), 0.0);
        for (int p = 0; p < bi.num_input_ports(); ++p)
            for (int e = 0; e < bi.input_width(p); ++e) bi.connect_input(p, e, &u_[offset_[p] + e]);
        // Started after the inputs are connected, so that whatever the block reads while starting
        // comes from the buffer, here still all zeros.
        bi.initialize_sample_times();
        bi.start();
        bi.initialize_conditions();
    }

    BlockAccount account();
    // Integral of the streams across the model's boundary and of the energy flows, row by row.
    const std::vector<double>& boundary_energy() const { return boundary_energy_; }

private:
    struct Stream {
        FlowSignal mass_flow, enthalpy;
        double sign;
    };

    FlowSignal signal(const SignalElement& e) {
        FlowSignal f;
        f.is_input = e.is_input;
        f.port = e.port;
        f.element = e.element;
        if (e.is_input) {
            f.input = offset_[static_cast<std::size_t>(e.port)] + static_cast<std::size_t>(e.element);
        } else {
            // Needs the output to be logged under this name, or column() throws. left starts equal
            // to the column, so without a switch the signal is continuous across the row.
            f.column = &c_.results.column(e.signal);
            f.left = *f.column;
        }
        return f;
    }

    // Gives one pointer per port into `values`, the layout the inventory and switch calls take.
    // The pointers hold as long as `values` lives and is not resized; the temporary vector in
    // ports(u_).data() lasts until the end of the full expression, long enough for the call it is
    // passed to.
    std::vector<const double*> ports(const std::vector<double>& values) const {
        std::vector<const double*> p;
        for (std::size_t o : offset_) p.push_back(values.data() + o);
        return p;
    }

    void rows(BlockAccount* a);
    void switch_at(BlockAccount* a, std::size_t k, const std::vector<double>& x, const std::vector<double>& xd);
    void stretches(BlockAccount* a);
    double value(const FlowSignal& f, std::size_t k, double a0, double tau, double w, const std::vector<double>& v) const;

    AuditContext& c_;
    DiagramBlock& b_;
    // Position of the block in the diagram, which Diagram::inventory takes in place of the block
    // itself.
    std::size_t index_;
    std::vector<InputSignal> in_;
    std::vector<std::size_t> offset_;
    std::vector<double> u_;
    std::vector<const std::vector<double>*> x_cols_, xd_cols_;
    std::vector<Stream> streams_;
    std::vector<bool> boundary_;
    std::vector<FlowSignal> flows_;
    // Filled by account(); until then boundary_energy() refers to an empty vector.
    std::vector<double> boundary_energy_;
};

BlockAccount BlockAccountant::account() {
    const std::size_t n = c_.results.time.size();
    BlockAccount a;
    a.block = b_.name;
    a.type = b_.type;
    a.time = c_.results.time;
    // The mode comes from the output the block names as its mode, else from its first discrete
    // state, else it stays 0 in all rows.
    a.mode.assign(n, 0.0);
    if (b_.names.has_mode)
        a.mode = c_.results.column(b_.names.outputs[static_cast<std::size_t>(b_.names.mode.port)][static_cast<std::size_t>(b_.names.mode.element)]);
    else if (!xd_cols_.empty())
        a.mode = *xd_cols_[0];
    // NaN marks a row whose inventory could not be computed. It carries through the differences
    // and sums and is printed as n/a, so such a row cannot be mistaken for an empty block.
    a.charge.assign(n, NAN);
    a.energy.assign(n, NAN);
    a.net_inflow.assign(n, 0.0);
    a.net_energy.assign(n, 0.0);
    a.energy_through.assign(n, 0.0);
    a.heat.assign(n, 0.0);
    boundary_energy_.assign(n, 0.0);
    // rows() must come before stretches(): at a mode switch it rewrites the left values of the
    // flow signals, and stretches() integrates from them. In the other order an interval after a
    // switch would start from the old mode's flows.
    rows(&a);
    stretches(&a);
    return a;
}

// The inventory of every row, the jumps the source-driven inputs make at breakpoints, and the switches.
void BlockAccountant::rows(BlockAccount* a) {
    const std::size_t n = c_.results.time.size();
    std::vector<double> x(x_cols_.size()), xd(xd_cols_.size()), before(in_.size());
    for (std::size_t k = 0; k < n; ++k) {
        // u_ is also the block's live input buffer, so this line gives the block the inputs of row
        // k, which switch_at relies on when it runs the output step.
        for (std::size_t i = 0; i < in_.size(); ++i) u_[i] = c_.at_row(in_[i], k);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = (*x_cols_[i])[k];
        for (std::size_t i = 0; i < xd.size(); ++i) xd[i] = (*xd_cols_[i])[k];
        BlockInventory inv;
        // inventory() returns a message, empty on success. A failure is counted and leaves NaN in
        // the row instead of ending the audit.
        if (!c_.diagram.inventory(index_, &inv, x.data(), xd.data(), ports(u_).data()).empty()) {
            ++a->rows_without_state;
        } else {
            a->charge[k] = inv.mass;
            a->energy[k] = inv.internal_energy;
            // The number of zones may differ from row to row, so the table grows to the largest
            // count seen and does not shrink. If the third zone first appears in row 5, its column
            // is created then with NaN in rows 0 to 4.
            a->zone_density.resize(std::max<std::size_t>(a->zone_density.size(), static_cast<std::size_t>(inv.num_zones)),
                                   std::vector<double>(n, NAN));
            for (int z = 0; z < inv.num_zones; ++z) a->zone_density[static_cast<std::size_t>(z)][k] = inv.zones[z].density;
            // Taken as the sum of the zone volumes from the first row that has an inventory; once
            // it is non-zero, later rows leave it alone.
            if (a->volume == 0.0)
                for (int z = 0; z < inv.num_zones; ++z) a->volume += inv.zones[z].volume;
        }
        // With the states held fixed, a step in an input alone can change the computed inventory.
        // That change is recorded as after minus before, so that it can be told apart from drift.
        // Row 0 has no row before it, and a row without an inventory has nothing to compare.
        if (k > 0 && c_.is_breakpoint(c_.results.time[k]) && std::isfinite(a->charge[k])) {
            // The inputs may jump here: the same state with the inputs just before.
            for (std::size_t i = 0; i < in_.size(); ++i) before[i] = c_.before_row(in_[i], k);
            BlockInventory was;
            // Comparing the inputs first skips the second inventory when nothing jumped at this
            // block, so a breakpoint of a source that feeds other blocks adds no entry here.
            if (before != u_ && c_.diagram.inventory(index_, &was, x.data(), xd.data(), ports(before).data()).empty())
                a->jumps.push_back({c_.results.time[k], "inputs", a->charge[k] - was.mass,
                                    a->energy[k] - was.internal_energy, b_.name});
        }
        // Row k still holds the old discrete states and row k + 1 the new ones, so a difference
        // means the switch took place at row k. One call handles all discrete states together,
        // hence the break after the first that differs.
        if (k + 1 < n)
            for (std::size_t i = 0; i < xd.size(); ++i)
                if ((*xd_cols_[i])[k + 1] != xd[i]) {
                    switch_at(a, k, x, xd);
                    break;
                }
    }
    a->rho1 = a->zone_density.size() > 0 ? a->zone_density[0] : std::vector<double>(n, NAN);
    a->rho2 = a->zone_density.size() > 1 ? a->zone_density[1] : std::vector<double>(n, NAN);
    a->rho3 = a->zone_density.size() > 2 ? a->zone_density[2] : std::vector<double>(n, NAN);
}

// The update at row k switched the discrete states: the same state as the new mode takes it up (the
// block's own hand-over), its inventory, and what its output step gives there for the next stretch.
void BlockAccountant::switch_at(BlockAccount* a, std::size_t k, const std::vector<double>& x,
                                const std::vector<double>& xd) {
    // x_new starts as a copy of the old continuous states, so a block without a switch function
    // carries them over unchanged. The new discrete states are those logged in the next row.
    std::vector<double> xd_new(xd.size()), x_new(x);
    for (std::size_t i = 0; i < xd.size(); ++i) xd_new[i] = (*xd_cols_[i])[k + 1];
    const std::vector<const double*> u = ports(u_);
    if (b_.switch_states != nullptr) {
        // A non-empty answer means the hand-over failed. Unlike a failed inventory this ends the
        // audit, because the flows after the switch could not be computed from the new states.
        const std::string why = host::call_switch_states(b_.switch_states, *b_.block, x.data(), xd.data(), u.data(),
                                                         xd_new.data(), x_new.data());
        if (!why.empty()) throw std::runtime_error(why + " at t = " + general(c_.results.time[k]));
    }
    BlockInventory after;
    // If the new mode's inventory fails, the jump is still recorded with NaN sizes: the table
    // prints n/a for it, and total_table adds it to the sum as zero.
    double M = NAN, U = NAN;
    if (c_.diagram.inventory(index_, &after, x_new.data(), xd_new.data(), u.data()).empty()) {
        M = after.mass;
        U = after.internal_energy;
    }
    a->jumps.push_back({c_.results.time[k], "mode " + general(a->mode[k]) + " -> " + general(a->mode[k + 1]),
                        M - a->charge[k], U - a->energy[k], b_.name});
    // Puts the block into the state just after the switch and runs its output step as a major step
    // at the same time. The inputs are those of row k, already in u_.
    host::BlockInstance& bi = *b_.block;
    std::copy(x_new.begin(), x_new.end(), bi.cont_states());
    std::copy(xd_new.begin(), xd_new.end(), bi.disc_states());
    c_.diagram.clock().major_step = true;
    c_.diagram.clock().major_time = c_.results.time[k];
    bi.outputs(c_.results.time[k]);
    // Replaces the start value of the next interval and leaves the column as logged. If the old
    // mode logs 0.02 at row k, the new mode gives 0.03 there and row k + 1 logs 0.04, the interval
    // before k still ends at 0.02 while the one after it runs from 0.03 to 0.04. Inputs are
    // skipped because they do not depend on the block's mode.
    auto take = [&](FlowSignal& f) {
        if (!f.is_input) f.left[k] = bi.output(f.port)[f.element];
    };
    for (Stream& s : streams_) {
        take(s.mass_flow);
        take(s.enthalpy);
    }
    for (FlowSignal& f : flows_) take(f);
}

double BlockAccountant::value(const FlowSignal& f, std::size_t k, double a0, double tau, double w,
                              const std::vector<double>& v) const {
    // Inputs were already evaluated for this stretch in v. An output goes from its left value at
    // row k - 1 to the logged value at row k: weight 0 gives the first, 1 the second.
    if (f.is_input) return v[f.input];
    (void)a0;
    (void)tau;
    return f.left[k - 1] + w * ((*f.column)[k] - f.left[k - 1]);
}

// What entered and left, stretch by stretch.
void BlockAccountant::stretches(BlockAccount* a) {
    const std::size_t n = c_.results.time.size();
    std::vector<double> v(in_.size());
    for (std::size_t k = 1; k < n; ++k) {
        const RowInterval r = c_.interval(k);
        double dM = 0.0, dU = 0.0, dH = 0.0, dQ = 0.0, dB = 0.0;
        for (std::size_t c = 1; c < r.cuts.size(); ++c) {
            // Midpoint rule: all signals are taken at the middle of the stretch and multiplied by
            // its length. That is exact for a signal linear in time and an approximation for the
            // product of mass flow and enthalpy when both change. Cutting at the breakpoints keeps
            // a jump from falling inside a stretch.
            const double a0 = r.cuts[c - 1], a1 = r.cuts[c], tau = 0.5 * (a0 + a1);
            const double w = r.weight(tau);
            for (std::size_t i = 0; i < in_.size(); ++i) {
                const InputSignal& s = in_[i];
                // A time source is evaluated at the midpoint itself, starting from the beginning
                // of this stretch, so its own shape counts and not a line between two rows. A
                // logged signal uses the row weight, and an unwired input its fixed value.
                v[i] = s.source ? c_.source_value(s, a0, tau)
                                : s.column ? (*s.column)[k - 1] + w * ((*s.column)[k] - (*s.column)[k - 1]) : s.constant;
            }
            const double dt = a1 - a0;
            // Say 0.02 kg/s enters at 400 kJ/kg, 0.01 kg/s leaves at 250 kJ/kg and q is -1000 W
            // over 0.5 s. Then m_net is 0.01 and dM 0.005 kg; e_streams is 8000 - 2500 = 5500 W
            // and dU 2250 J; h_in is 8000 W and dH 4000 J; dQ is -500 J.
            double m_net = 0.0, e_streams = 0.0, h_in = 0.0, q = 0.0, e_boundary = 0.0;
            for (std::size_t j = 0; j < streams_.size(); ++j) {
                const Stream& s = streams_[j];
                const double m = value(s.mass_flow, k, a0, tau, w, v), h = value(s.enthalpy, k, a0, tau, w, v);
                m_net += s.sign * m;
                e_streams += s.sign * m * h;
                if (s.sign > 0.0) h_in += m * h;
                if (boundary_[j]) e_boundary += s.sign * m * h;
            }
            // The position of f in flows_ is recovered from its address to find the matching sign,
            // so the loop must bind by reference; a copy would have an unrelated address.
            for (const FlowSignal& f : flows_) q += b_.names.energy_flows[static_cast<std::size_t>(&f - flows_.data())].sign * value(f, k, a0, tau, w, v);
            dM += m_net * dt;
            dU += (e_streams + q) * dt;
            dH += h_in * dt;
            dQ += q * dt;
            // Like dU but without the streams that run through a passing block. Such a block's own
            // energy flows are added in account_model, so counting these streams here as well
            // would count the same energy twice.
            dB += (e_boundary + q) * dt;
        }
        // Running sums: row 0 stays at zero, and row k holds what has passed since the first row.
        // They can be compared directly with the inventory's change since row 0.
        a->net_inflow[k] = a->net_inflow[k - 1] + dM;
        a->net_energy[k] = a->net_energy[k - 1] + dU;
        a->energy_through[k] = a->energy_through[k - 1] + dH;
        a->heat[k] = a->heat[k - 1] + dQ;
        boundary_energy_[k] = boundary_energy_[k - 1] + dB;
    }
}

// The energy flows of a block that passes the refrigerant on, integrated over the rows.
FlowAccount account_flows(AuditContext& c, DiagramBlock& b) {
    const std::size_t n = c.results.time.size();
    FlowAccount f;
    f.block = b.name;
    f.energy_in.assign(n, 0.0);
    std::vector<InputSignal> in;
    std::vector<const std::vector<double>*> out;
    // in and out both get an entry for each flow, a placeholder where the other applies, so that
    // one index i serves in, out and energy_flows alike.
    for (const EnergyFlow& e : b.names.energy_flows) {
        in.push_back(e.is_input ? find_input(c, b, e.port, e.element) : InputSignal{});
        out.push_back(e.is_input ? nullptr : &c.results.column(e.signal));
    }
    for (std::size_t k = 1; k < n; ++k) {
        const RowInterval r = c.interval(k);
        double dE = 0.0;
        for (std::size_t j = 1; j < r.cuts.size(); ++j) {
            const double a0 = r.cuts[j - 1], a1 = r.cuts[j], tau = 0.5 * (a0 + a1);
            const double w = r.weight(tau);
            for (std::size_t i = 0; i < out.size(); ++i) {
                const std::vector<double>* col = out[i] ? out[i] : in[i].column;
                const double v = in[i].source ? c.source_value(in[i], a0, tau)
                                 : col ? (*col)[k - 1] + w * ((*col)[k] - (*col)[k - 1]) : in[i].constant;
                dE += b.names.energy_flows[i].sign * v * (a1 - a0);
            }
        }
        f.energy_in[k] = f.energy_in[k - 1] + dE;
    }
    return f;
}

}  // namespace

ModelAccount account_model(const Model& model, const ResultsTable& results, const std::vector<fs::path>& plugin_folders) {
    Diagram diagram(model, plugin_folders);
    // The initializer follows the field order of AuditContext. The breakpoints are requested up to
    // one second past the last row, so that the horizon does not end on that row; interval()
    // ignores those beyond it. passing_inside reads the wiring here, before any input is
    // redirected.
    AuditContext c{diagram, results, diagram.logged_names(), diagram.logged_values(),
                   diagram.breakpoints(results.time.back() + 1.0), {}, passing_inside(diagram)};
    // Every accountant reads the wiring before any block is moved onto the accountants' buffers.
    std::vector<std::unique_ptr<BlockAccountant>> accountants;
    ModelAccount m;
    // A block with an inventory gets an accountant; one that passes refrigerant inside the cycle
    // gets its flows integrated at once. The rest, including a passing block at the model's edge,
    // add no account of their own.
    for (std::size_t i = 0; i < diagram.blocks().size(); ++i) {
        DiagramBlock& b = diagram.blocks()[i];
        if (b.inventory != nullptr) accountants.push_back(std::make_unique<BlockAccountant>(c, i));
        else if (c.inside.count(&b)) m.passing.push_back(account_flows(c, b));
    }
    for (auto& a : accountants) a->take_inputs();
    const std::size_t n = results.time.size();
    m.time = results.time;
    m.charge.assign(n, 0.0);
    m.energy.assign(n, 0.0);
    m.net_inflow.assign(n, 0.0);
    m.net_energy.assign(n, 0.0);
    for (auto& accountant : accountants) {
        BlockAccount a = accountant->account();
        // Between two holding blocks wired directly, what leaves one enters the other with
        // opposite sign, so the sums cancel and the boundary remains. A NaN in one block's row
        // makes the total of that row NaN as well.
        for (std::size_t k = 0; k < n; ++k) {
            m.charge[k] += a.charge[k];
            m.energy[k] += a.energy[k];
            m.net_inflow[k] += a.net_inflow[k];
            // Takes the boundary energy instead of a.net_energy. Refrigerant that passes a
            // compressor leaves one block at one enthalpy and enters the next at another, so those
            // two streams would not cancel; they are left out, and the compressor's energy flows
            // are added below.
            m.net_energy[k] += accountant->boundary_energy()[k];
        }
        m.jumps.insert(m.jumps.end(), a.jumps.begin(), a.jumps.end());
        // The account is moved from here, so its jumps must be copied out first.
        m.blocks.push_back(std::move(a));
    }
    for (const FlowAccount& f : m.passing)
        for (std::size_t k = 0; k < n; ++k) m.net_energy[k] += f.energy_in[k];
    // A stable sort keeps the order of entry for equal times: blocks in diagram order, and within
    // a block the inputs' jump ahead of the mode switch at the same row.
    std::stable_sort(m.jumps.begin(), m.jumps.end(), [](const Jump& x, const Jump& y) { return x.time < y.time; });
    diagram.terminate();
    return m;
}

// Runs the account of the whole model and keeps the Condenser blocks, so the other blocks' signals
// must be in the results too. An empty selection is an error, so a caller gets at least one
// account.
std::vector<CondenserAccount> account_condensers(const Model& model, const ResultsTable& results,
                                                 const std::vector<fs::path>& plugin_folders) {
    std::vector<CondenserAccount> accounts;
    // The loop binds to a member of the returned temporary, which keeps the whole ModelAccount
    // alive until the loop ends; that is why its elements can be moved out.
    for (BlockAccount& a : account_model(model, results, plugin_folders).blocks)
        if (a.type == "Condenser") accounts.push_back(std::move(a));
    if (accounts.empty()) throw std::runtime_error(model.where() + "no Condenser block to account for");
    return accounts;
}

// ---- reports -----------------------------------------------------------------------------------------------

namespace {

std::string fixed(double v, int width, int decimals) {
    // Pads "n/a" to the column width: width 10 gives seven spaces and the text. The max keeps a
    // width of 0, used in running text, from turning into a huge unsigned count.
    if (!std::isfinite(v)) return std::string(static_cast<std::size_t>(std::max(0, width - 3)), ' ') + "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
    return buf;
}

// The rows a printed table shows: the first at or after each of `rows` + 1 evenly spaced times from the
// first to the last, each row once.
std::vector<std::size_t> shown_rows(const std::vector<double>& time, int rows) {
    std::vector<std::size_t> shown;
    const std::size_t n = time.size();
    const double t0 = time.front(), t1 = time.back();
    for (int j = 0; j <= rows; ++j) {
        // For times 0, 1, 2, 3, 4 and rows = 2 the targets are 0, 2 and 4, which are the rows
        // shown. The max avoids a division by zero when rows is 0; then the first row alone is
        // shown.
        const double target = t0 + (t1 - t0) * j / std::max(1, rows);
        // Stops at the last row even if rounding puts the target slightly beyond it, and the small
        // tolerance accepts a row that misses the target by rounding. Targets rise, so k does not
        // fall, and comparing with the last entry is enough to drop repeats when there are more
        // targets than rows.
        std::size_t k = 0;
        while (k + 1 < n && time[k] < target - 1e-9) ++k;
        if (shown.empty() || shown.back() != k) shown.push_back(k);
    }
    return shown;
}

}  // namespace

// The account is in SI units and is scaled for print: kg to g, J to kJ and m³ to L. Drift comes
// from the account's own charge_drift and energy_drift, so the table and the written signals show
// the same figures.
std::string account_table(const CondenserAccount& a, int rows) {
    std::ostringstream os;
    const std::size_t n = a.time.size();
    os << a.block << ": charge and energy account, V = " << fixed(a.volume * 1e3, 0, 4) << " L, " << n << " rows";
    if (a.rows_without_state > 0) os << " (" << a.rows_without_state << " with a failed superheated-length fit, left out)";
    os << "\n";
    // The headings are spaced by hand to the widths passed to fixed() below (10, 6, then 10, with
    // 11 for the energy), so a changed width needs both lines changed.
    os << "         t  mode    charge    change    net in     drift  drift/M0     energy    change    in-out     drift  drift/U0\n"
          "         s             g         g         g         g         %         kJ        kJ        kJ        kJ         %\n";
    const std::vector<std::size_t> shown = shown_rows(a.time, rows);
    // The reference for the change and the percentages is row 0. If that row has no inventory, M0
    // is NaN and the columns that depend on it print n/a throughout.
    const double M0 = a.charge[0];
    for (std::size_t k : shown) {
        os << fixed(a.time[k], 10, 2) << fixed(a.mode[k], 6, 0) << fixed(a.charge[k] * 1e3, 10, 2)
           << fixed((a.charge[k] - M0) * 1e3, 10, 2) << fixed(a.net_inflow[k] * 1e3, 10, 2)
           << fixed(a.charge_drift(k) * 1e3, 10, 2) << fixed(100.0 * a.charge_drift(k) / M0, 10, 3)
           << fixed(a.energy[k] * 1e-3, 11, 3) << fixed((a.energy[k] - a.energy[0]) * 1e-3, 10, 3)
           << fixed(a.net_energy[k] * 1e-3, 10, 3) << fixed(a.energy_drift(k) * 1e-3, 10, 3)
           << fixed(100.0 * a.energy_drift(k) / a.energy[0], 10, 3) << "\n";
    }
    // The cause "inputs" set by rows() is matched as text to choose the wording. Any other cause
    // is printed as it stands, as in "mode 1 -> 2 after t = 12.5".
    for (const Jump& j : a.jumps)
        os << a.block << ": " << (j.cause == "inputs" ? "the inputs jump at" : j.cause + " after") << " t = "
           << general(j.time) << ": the charge jumps by " << fixed(j.charge_jump * 1e3, 0, 3) << " g, the energy by "
           << fixed(j.energy_jump * 1e-3, 0, 3) << " kJ\n";
    const std::size_t e = n - 1;
    os << a.block << ": at t = " << general(a.time[e]) << " the charge has changed by "
       << fixed((a.charge[e] - M0) * 1e3, 0, 2) << " g against " << fixed(a.net_inflow[e] * 1e3, 0, 2)
       << " g net inflow: drift " << fixed(a.charge_drift(e) * 1e3, 0, 2) << " g (" << fixed(100.0 * a.charge_drift(e) / M0, 0, 3)
       << " % of the " << fixed(M0 * 1e3, 0, 1) << " g at the start); energy drift "
       << fixed(a.energy_drift(e) * 1e-3, 0, 3) << " kJ (" << fixed(100.0 * a.energy_drift(e) / a.energy[0], 0, 3)
       << " % of the " << fixed(a.energy[0] * 1e-3, 0, 1) << " kJ at the start)\n";
    return os.str();
}

// With one block and nothing passing, the total would repeat that block's own account. Both the
// printed report and the written signals ask here, so they agree on whether a total appears.
bool shows_total(const ModelAccount& m) { return m.blocks.size() > 1 || !m.passing.empty(); }

std::string total_table(const ModelAccount& m, int rows) {
    std::ostringstream os;
    const std::size_t n = m.time.size();
    os << "model: the whole charge and energy account of";
    for (const BlockAccount& a : m.blocks) os << " " << a.block;
    if (!m.passing.empty()) {
        os << ", with the energy flows of";
        for (const FlowAccount& f : m.passing) os << " " << f.block;
    }
    os << "\n";
    os << "         t    charge    change  boundary     drift  drift/M0     energy    change    in-out     drift  drift/U0\n"
          "         s         g         g         g         g         %         kJ        kJ        kJ        kJ         %\n";
    const std::vector<std::size_t> shown = shown_rows(m.time, rows);
    const double M0 = m.charge[0], U0 = m.energy[0];
    for (std::size_t k : shown)
        os << fixed(m.time[k], 10, 2) << fixed(m.charge[k] * 1e3, 10, 2) << fixed((m.charge[k] - M0) * 1e3, 10, 2)
           << fixed(m.net_inflow[k] * 1e3, 10, 2) << fixed(m.charge_drift(k) * 1e3, 10, 2)
           << fixed(100.0 * m.charge_drift(k) / M0, 10, 3) << fixed(m.energy[k] * 1e-3, 11, 3)
           << fixed((m.energy[k] - U0) * 1e-3, 10, 3) << fixed(m.net_energy[k] * 1e-3, 10, 3)
           << fixed(m.energy_drift(k) * 1e-3, 10, 3) << fixed(100.0 * m.energy_drift(k) / U0, 10, 3) << "\n";
    double jumps = 0.0;
    // A jump whose size could not be computed adds zero to the sum but is still included in the
    // number of jumps printed.
    for (const Jump& j : m.jumps) jumps += std::isfinite(j.charge_jump) ? j.charge_jump : 0.0;
    const std::size_t e = n - 1;
    os << "model: " << m.jumps.size() << " jumps of " << m.blocks.size() << " blocks add up to "
       << fixed(jumps * 1e3, 0, 4) << " g\n";
    char line[400];
    // The drift ratios in this sentence are plain fractions, unlike the percent columns above: 0.5
    // g on 1000 g reads 0.0005 here and 0.050 in the table. snprintf cuts the text at the buffer's
    // size, so a longer sentence may need a larger one.
    std::snprintf(line, sizeof line,
                  "model: at t = %s the total charge has changed by %.4g g against %.4g g across the boundary: drift "
                  "%.3g g (%.3g of the %.1f g at the start); energy drift %.4g kJ (%.3g of the %.1f kJ at the start)\n",
                  general(m.time[e]).c_str(), (m.charge[e] - M0) * 1e3, m.net_inflow[e] * 1e3, m.charge_drift(e) * 1e3,
                  m.charge_drift(e) / M0, M0 * 1e3, m.energy_drift(e) * 1e-3, m.energy_drift(e) / U0, U0 * 1e-3);
    os << line;
    return os.str();
}

// The order of names and the order of values in each row are written in two separate places and
// must match item by item: per block six account signals, then its zone densities, then the
// total's six. A signal added to one list must be added to the other at the same place.
void write_account_csv(const ModelAccount& m, const fs::path& file) {
    std::vector<std::string> names;
    for (const BlockAccount& a : m.blocks) {
        for (const char* s : {".charge", ".charge_in", ".charge_drift", ".energy", ".energy_in", ".energy_drift"})
            names.push_back(a.block + s);
        for (std::size_t z = 0; z < a.zone_density.size(); ++z) names.push_back(a.block + ".rho" + std::to_string(z + 1));
    }
    // Evaluated once and used for both the header and the rows, so the two cannot disagree about
    // the six total columns.
    const bool total = shows_total(m);
    if (total)
        for (const char* s : {"charge", "charge_in", "charge_drift", "energy", "energy_in", "energy_drift"})
            names.push_back(std::string("model_total.") + s);
    std::unique_ptr<ResultSink> sink = open_result_file(file);
    sink->begin(names);
    // Sized by the names and reused for all rows; i must end each pass at exactly names.size().
    // The time goes to the sink separately and has no entry in names.
    std::vector<double> row(names.size());
    for (std::size_t k = 0; k < m.time.size(); ++k) {
        std::size_t i = 0;
        for (const BlockAccount& a : m.blocks) {
            for (double v : {a.charge[k], a.net_inflow[k], a.charge_drift(k), a.energy[k], a.net_energy[k], a.energy_drift(k)})
                row[i++] = v;
            for (const auto& rho : a.zone_density) row[i++] = rho[k];
        }
        if (total)
            for (double v : {m.charge[k], m.net_inflow[k], m.charge_drift(k), m.energy[k], m.net_energy[k], m.energy_drift(k)})
                row[i++] = v;
        sink->row(m.time[k], row.data());
    }
    sink->finish();
}

// ---- the program ---------------------------------------------------------------------------------------------

int audit_main(int argc, char** argv) {
    // Command-line errors and failures of the audit take separate ways out: the first end in the
    // parser's exit, the second in the catch at the bottom, which prints the message and returns
    // 1.
    CLI::App app{"refsim audit: the charge and energy account of every block with an inventory and of the whole model, from a run's results"};
    std::string results_file, model_file, signals_file;
    std::vector<std::string> plugin_paths;
    int rows = 10;
    app.add_option("RESULTS", results_file, "results of a run of the model (.csv)")->required();
    app.add_option("--model", model_file, "the model file the results come from")->required();
    app.add_option("-o,--output", signals_file, "also write the account as signals (.csv or .mat)");
    app.add_option("--rows", rows, "rows of the printed table (about; the end is always shown)")
        ->check(CLI::Range(1, 10000));
    // A vector option would otherwise take all the values that follow it. With extra arguments
    // off, each --plugin-path takes one folder, so a results file written after it is still read
    // as RESULTS.
    app.add_option("--plugin-path", plugin_paths, "folder with plug-in blocks (repeatable; searched first)")
        ->allow_extra_args(false);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for --help also arrives as a ParseError; exit() prints the help or the error
        // and returns the matching exit code.
        return app.exit(e);
    }
    try {
        // The user's folders go in ahead of the default one, which gives them the precedence the
        // option's help text promises.
        std::vector<fs::path> folders(plugin_paths.begin(), plugin_paths.end());
        std::error_code ec;
        // The link points to the running program, so the plug-ins are found from any working
        // directory: for a program in /opt/x/bin/audit the two parent steps lead to /opt/x/bin and
        // the folder is /opt/x/bin/plugins. If the link cannot be read, ec is set and plugins
        // under the current directory is used.
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        // This program lives in bin/audit/, the plug-ins in bin/plugins/.
        folders.push_back((ec ? fs::current_path() : exe.parent_path().parent_path()) / "plugins");
        const Model model = load_model(model_file);
        if (!signals_file.empty()) refuse_output_over_inputs(signals_file, results_file, model_file);
        const ResultsTable results = read_results_csv(results_file);
        const ModelAccount account = account_model(model, results, folders);
        // Checked before anything is printed or written. The tables and the total read row 0 and
        // the last row, which exist because read_results_csv insists on two rows.
        if (account.blocks.empty()) throw std::runtime_error(model.where() + "no block with an inventory to account for");
        for (const BlockAccount& a : account.blocks) std::cout << account_table(a, rows);
        if (shows_total(account)) std::cout << total_table(account, rows);
        // Written after the tables are printed, so a failure to write still leaves the report on
        // standard output, though the program then returns 1.
        if (!signals_file.empty()) {
            write_account_csv(account, signals_file);
            std::cout << "refsim audit: account signals in " << signals_file << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "refsim audit: error: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace refsim::audit
