// Logged rows collected in memory, one column per signal, for NumPy arrays without a copy.
//
// The run appends to the columns; when it is over they move into a Columns record that never changes
// again, so arrays handed out over it stay valid for as long as Python holds them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "result_sink.hpp"

namespace refsim::python {

// The logged signals of a run: the time column and one column per name, all of one length.
struct Columns {
    std::vector<std::string> names;
    std::vector<double> time;
    std::vector<std::vector<double>> values;  // values[i] belongs to names[i]

    std::size_t rows() const { return time.size(); }
    // Index of a name, or -1.
    int find(const std::string& name) const;
    // Writes every row to a results file (.csv or .mat) through the engine's own writers.
    void save(const std::string& file) const;
};

// Adds the variable signal_units (signals x 2 cell of char: {signal name, unit}, "" where none is
// known) to a MAT file written by the engine's writer.  Throws std::runtime_error naming the file.
void add_mat_units(const std::string& file, const std::vector<std::string>& names,
                   const std::vector<std::string>& units);

// Collects the rows; `also` (may be null) receives every call too (a results file written as the run
// goes, so that an interrupted or crashed run still leaves its rows on disk).
class ColumnSink final : public ResultSink {
public:
    explicit ColumnSink(ResultSink* also = nullptr) : also_(also) {}
    void begin(const std::vector<std::string>& signal_names) override;
    void row(double t, const double* values) override;
    void finish() override;

    // The rows so far, moved out: the sink starts again empty with the same names.
    std::shared_ptr<const Columns> take();
    // Drops the rows after time t (a simulation restored to t logs them again).
    // Drops the rows after t (and the row at t with `inclusive`).
    void drop_after(double t, bool inclusive = false);
    // The rows so far, copied.
    std::shared_ptr<const Columns> copy() const;

private:
    Columns columns_;
    ResultSink* also_;
};

}  // namespace refsim::python
