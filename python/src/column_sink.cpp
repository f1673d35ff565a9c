#include "column_sink.hpp"

#include <matio.h>

#include <stdexcept>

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

namespace refsim::python {

void add_mat_units(const std::string& file, const std::vector<std::string>& names,
                   const std::vector<std::string>& units) {
    if (names.size() != units.size()) throw std::runtime_error("results file " + file + ": one unit per signal");
    mat_t* mat = Mat_Open(file.c_str(), MAT_ACC_RDWR);
    if (mat == nullptr) throw std::runtime_error("results file " + file + ": cannot open it to add the units");
    const std::size_t n = names.size();
    std::size_t dims[2] = {n, 2};
    matvar_t* cell = Mat_VarCreate("signal_units", MAT_C_CELL, MAT_T_CELL, 2, dims, nullptr, 0);
    int status = cell == nullptr ? 1 : 0;
    auto text = [](const std::string& s) {
        std::size_t d[2] = {1, s.size()};
        return Mat_VarCreate(nullptr, MAT_C_CHAR, MAT_T_UTF8, 2, d, const_cast<char*>(s.data()), MAT_F_DONT_COPY_DATA);
    };
    for (std::size_t k = 0; status == 0 && k < n; ++k) {
        Mat_VarSetCell(cell, static_cast<int>(k), text(names[k]));
        Mat_VarSetCell(cell, static_cast<int>(n + k), text(units[k]));
    }
    if (status == 0) status = Mat_VarWrite(mat, cell, MAT_COMPRESSION_NONE);
    if (cell != nullptr) Mat_VarFree(cell);
    const int closed = Mat_Close(mat);
    if (status != 0 || closed != 0) throw std::runtime_error("results file " + file + ": cannot add the units");
}

}  // namespace refsim::python
