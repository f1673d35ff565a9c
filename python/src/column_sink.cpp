/*
 * Turns logged rows into one vector per signal and back again. begin() sizes the columns, row()
 * appends one value to each, and finish() only closes the forwarding sink, so the collected rows
 * stay until take() moves them out. Saving replays the columns row by row through a file sink;
 * units are appended to a finished MAT file separately.
 */
#include "column_sink.hpp"

#include "mat5_writer.hpp"
#include "result_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace refsim::python {

int Columns::find(const std::string& name) const {
    // With duplicate names the first match wins.
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

void Columns::save(const std::string& file) const {
    std::unique_ptr<ResultSink> sink = open_result_file(file);
    sink->begin(names);
    std::vector<double> row(names.size());
    for (std::size_t r = 0; r < rows(); ++r) {
        for (std::size_t i = 0; i < names.size(); ++i) row[i] = values[i][r];
        sink->row(time[r], row.data());
    }
    sink->finish();
}

void ColumnSink::begin(const std::vector<std::string>& signal_names) {
    columns_.names = signal_names;
    columns_.time.clear();
    columns_.values.assign(signal_names.size(), {});
    if (also_) also_->begin(signal_names);
}

void ColumnSink::row(double t, const double* values) {
    columns_.time.push_back(t);
    // The caller's array must hold at least as many values as begin() received names.
    for (std::size_t i = 0; i < columns_.values.size(); ++i) columns_.values[i].push_back(values[i]);
    if (also_) also_->row(t, values);
}

void ColumnSink::finish() {
    if (also_) also_->finish();
}

std::shared_ptr<const Columns> ColumnSink::take() {
    auto out = std::make_shared<Columns>(std::move(columns_));
    columns_ = Columns{};
    columns_.names = out->names;
    // row() loops over values.size(), so without these empty columns later rows would store only
    // their time.
    columns_.values.assign(out->names.size(), {});
    return out;
}

void ColumnSink::drop_after(double t, bool inclusive) {
    // Scans back from the newest row and stops at the first one kept, which relies on times never
    // decreasing. For times 0, 1, 2, 2 and t = 2, all four rows stay, or two with inclusive.
    std::size_t keep = columns_.time.size();
    while (keep > 0 && (columns_.time[keep - 1] > t || (inclusive && columns_.time[keep - 1] == t))) --keep;
    columns_.time.resize(keep);
    for (auto& column : columns_.values) column.resize(keep);
}

std::shared_ptr<const Columns> ColumnSink::copy() const { return std::make_shared<Columns>(columns_); }

}  // namespace refsim::python

namespace refsim::python {

// The units as one more variable at the end of a level-5 file that save() wrote.
void add_mat_units(const std::string& file, const std::vector<std::string>& names,
                   const std::vector<std::string>& units) {
    if (names.size() != units.size()) throw std::runtime_error("results file " + file + ": one unit per signal");
    detail::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !mat5::is_native_level5(fd.get()))
        throw std::runtime_error("results file " + file + ": cannot open it to add the units");
    // Cell arrays are stored column by column: names {a, b} with units {K, Pa} become a, b, K, Pa.
    std::vector<std::string> table = names;
    table.insert(table.end(), units.begin(), units.end());
    mat5::Writer mat(fd.get(), static_cast<std::uint64_t>(st.st_size));
    // Cleared so that a failure which sets no errno is not reported with a stale system error.
    errno = 0;
    const bool written = mat.write_text_cell("signal_units", names.size(), 2, table);
    const int error = errno;
    if (!written || fd.close() != 0)
        throw std::runtime_error("results file " + file + ": cannot add the units" +
                                 (written || error == 0 ? std::string() : std::string(": ") + std::strerror(error)));
}

}  // namespace refsim::python
