// The rows of a run on their way to the results; see row_log.hpp.

#include "row_log.hpp"

#include <utility>

#include "schedule.hpp"

namespace refsim {

// Copies the logged values through their pointers and passes them to the sink in time order. A
// major row waits in major_ until emit or finish writes it; with holds_rows_ set, emit parks it in
// held_row_ instead, to go out before the next step's rows. Interpolated rows gather in between_
// until emit or an early write. The caller captures first and calls emit once the step's end is
// settled. The pointers in logged_ and rows_ must stay valid throughout.
void RowLog::begin(ResultSink* sink, std::vector<const double*> logged, bool holds_rows, long* rows) {
    sink_ = sink;
    logged_ = std::move(logged);
    holds_rows_ = holds_rows;
    rows_ = rows;
}

void RowLog::capture(std::vector<double>* row) const {
    row->resize(logged_.size());
    for (std::size_t i = 0; i < logged_.size(); ++i) (*row)[i] = *logged_[i];
}

void RowLog::write(double t, const std::vector<double>& row) {
    sink_->row(t, row.data());
    ++*rows_;
}

void RowLog::capture_major(double t) {
    if (sink_ == nullptr) return;
    capture(&major_);
    major_time_ = t;
    major_ready_ = true;
}

void RowLog::add_between(double t) {
    // between_used_, not the vector's size, marks the rows in use, so later steps reuse the
    // entries and their buffers.
    if (between_used_ == between_.size()) between_.emplace_back();
    StepRow& row = between_[between_used_++];
    row.t = t;
    capture(&row.values);
}

void RowLog::write_early_when_full(double t) {
    constexpr std::size_t kHeldRows = 4096;
    if (between_used_ >= kHeldRows) {
        flush_held();
        for (std::size_t i = 0; i < between_used_; ++i) write(between_[i].t, between_[i].values);
        between_used_ = 0;
        written_until_ = t;
    }
}

void RowLog::flush_held() {
    if (!held_) return;
    held_ = false;
    write(held_time_, held_row_);
}

void RowLog::emit(double t) {
    if (sink_ == nullptr) {
        between_used_ = 0;
        major_ready_ = false;
        return;
    }
    flush_held();
    // A switch may have moved the step's end back: with t moved from 2.0 to 1.5, the row at 1.2 is
    // written and the one at 1.7 dropped.
    for (std::size_t i = 0; i < between_used_; ++i)
        if (between_[i].t < t - time_tolerance(t)) write(between_[i].t, between_[i].values);
    between_used_ = 0;
    if (!major_ready_) return;
    major_ready_ = false;
    if (holds_rows_) {
        // The swap avoids a copy; major_ gets the old buffer, which the next capture overwrites.
        std::swap(held_row_, major_);
        held_time_ = major_time_;
        held_ = true;
        return;
    }
    write(major_time_, major_);
}

void RowLog::finish() {
    if (sink_ == nullptr) return;
    flush_held();
    if (major_ready_) write(major_time_, major_);
    major_ready_ = false;
}

void RowLog::held(std::vector<double>* out) const {
    out->clear();
    if (!held_) return;
    out->push_back(held_time_);
    out->insert(out->end(), held_row_.begin(), held_row_.end());
}

void RowLog::set_held(const std::vector<double>& row) {
    held_ = !row.empty() && sink_ != nullptr;
    if (!held_) return;
    held_time_ = row[0];
    held_row_.assign(row.begin() + 1, row.end());
}

}  // namespace refsim
