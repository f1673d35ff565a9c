// The rows of a run on their way to the results: the major step's row, kept until the step is settled
// (a switch located inside the step moves it), the interpolated rows between two major steps, and in a
// model with Inports the latest step's row, held one step more so that an input set at that step's time
// redoes the step and its row shows the input.
//
// Rows are written in time order: emit(t) writes the interpolated rows before t, then the major row (or
// holds it); a step with very many interpolated rows writes them early, and written_until() tells the
// switch search not to place a switch before the last one written.
#pragma once

#include <cstddef>
#include <vector>

#include "result_sink.hpp"

namespace refsim {

class RowLog {
public:
    // Rows of the values `logged` points at go to `sink` (may be null: nothing is kept); `rows` counts
    // those written.
    void begin(ResultSink* sink, std::vector<const double*> logged, bool holds_rows, long* rows);
    bool active() const { return sink_ != nullptr; }
    std::size_t width() const { return logged_.size(); }

    // The major step's row at t, from the current values.
    void capture_major(double t);
    void drop_major() { major_ready_ = false; }
    // An interpolated row at t, from the current values (the caller has set the blocks up for t).
    void add_between(double t);
    // After add_between, once the run's state is back: writes the step's rows early when they are very
    // many.
    void write_early_when_full(double t);
    double written_until() const { return written_until_; }
    // Writes the settled step's rows (see the file comment).
    void emit(double t);
    // Writes the row held from the previous step, if any.
    void flush_held();
    // At the end: the held row and a major row not yet written.
    void finish();

    // The held row, for snapshots: its time and values; none when `held` is empty.
    bool has_held() const { return held_; }
    void held(std::vector<double>* out) const;
    void set_held(const std::vector<double>& row);  // empty: no row held
    void drop_held() { held_ = false; }

private:
    void capture(std::vector<double>* row) const;
    void write(double t, const std::vector<double>& row);

    ResultSink* sink_ = nullptr;
    std::vector<const double*> logged_;
    bool holds_rows_ = false;
    long* rows_ = nullptr;
    struct StepRow {
        double t = 0.0;
        std::vector<double> values;
    };
    std::vector<StepRow> between_;  // rows between the steps of the current step, not yet written
    std::size_t between_used_ = 0;
    double written_until_ = -1.0;   // time of the latest row written early
    std::vector<double> major_;
    double major_time_ = 0.0;
    bool major_ready_ = false;
    bool held_ = false;
    double held_time_ = 0.0;
    std::vector<double> held_row_;
};

}  // namespace refsim
