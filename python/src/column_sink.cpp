#include "column_sink.hpp"

#include <algorithm>

namespace refsim::python {

int Columns::find(const std::string& name) const {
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
    columns_.values.assign(out->names.size(), {});
    return out;
}

void ColumnSink::drop_after(double t, bool inclusive) {
    std::size_t keep = columns_.time.size();
    while (keep > 0 && (columns_.time[keep - 1] > t || (inclusive && columns_.time[keep - 1] == t))) --keep;
    columns_.time.resize(keep);
    for (auto& column : columns_.values) column.resize(keep);
}

std::shared_ptr<const Columns> ColumnSink::copy() const { return std::make_shared<Columns>(columns_); }

}  // namespace refsim::python
