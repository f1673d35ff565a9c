// The snapshot codec: a simulation's complete state as a flat record of doubles, and the snapshot made
// of it.
//
// A snapshot's record is
//   magic, version, layout (its length first), restart pending, restart time, the stops asked since
//   the restart, the state at the restart, the state now, the held row (each a length, then the values),
//   and whether a row is held.
// The layout (block count, state count, each block's port widths, state and work-vector sizes, the
// number of watches, each algebraic loop's number of torn signals) must match the simulation that restores it.  `Snapshot::bytes()` is the time, then
// the record, in the machine's doubles.
#pragma once

#include <vector>

#include "refsim/diagram.hpp"
#include "refsim/run_summary.hpp"
#include "refsim/simulation.hpp"

namespace refsim {

// A flat record of doubles, written and read in the same order.
class Packer {
public:
    explicit Packer(std::vector<double>* out) : out_(out) { out_->clear(); }
    void put(double x) { out_->push_back(x); }
    void put(const double* x, int n) { out_->insert(out_->end(), x, x + n); }
    // Makes room for n values and returns where they go.
    double* reserve(std::size_t n) {
        const std::size_t at = out_->size();
        out_->resize(at + n);
        return out_->data() + at;
    }

private:
    std::vector<double>* out_;
};

// Throws SimulationError when the record ends early.
class Unpacker {
public:
    explicit Unpacker(const std::vector<double>& in) : in_(in) {}
    double get();
    void get(double* x, int n);
    bool done() const { return pos_ == in_.size(); }

private:
    void need(std::size_t n) const;
    const std::vector<double>& in_;
    std::size_t pos_ = 0;
};

// Every block's outputs, states, derivatives, discrete states, work vector and pending solver reset, then
// each algebraic loop's Jacobian (with whether it holds one and whether the loop was checked).
void pack_blocks(Packer& p, const Diagram& d);
void unpack_blocks(Unpacker& u, Diagram& d);
// The watches' counts, times and switches.
void pack_watches(Packer& p, const std::vector<Watch>& watches);
void unpack_watches(Unpacker& u, std::vector<Watch>& watches);
// What must match for a snapshot to belong to a simulation.
std::vector<double> diagram_layout(const Diagram& d, std::size_t states, std::size_t watches);

// The parts of a snapshot's record (see the file comment).
struct SnapshotRecord {
    std::vector<double> layout;
    bool restart_pending = false;
    double restart_time = 0.0;
    std::vector<double> stops, at_restart, now, held;
};
std::vector<double> encode_snapshot(const SnapshotRecord& r);
// Throws SimulationError when `data` is not a snapshot of this layout version.
SnapshotRecord decode_snapshot(const std::vector<double>& data);

}  // namespace refsim
