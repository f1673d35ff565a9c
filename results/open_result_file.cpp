// Picks the results format from the file extension.
#include "mat_file.hpp"
#include "result_sink.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace refsim {

// Lower-cases the path's extension and passes the path and options to the CSV or MATLAB opener;
// another extension, or none, throws before either opener runs.
std::unique_ptr<ResultSink> open_csv_file(const std::filesystem::path& file, const ResultFileOptions& options);

std::unique_ptr<ResultSink> open_result_file(const std::filesystem::path& file, const ResultFileOptions& options) {
    std::string ext = file.extension().string();
    // The unsigned char parameter keeps bytes above 127 within the range tolower accepts;
    // "run.MAT" yields ".mat".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".csv") return open_csv_file(file, options);
    if (ext == ".mat") return open_mat_file(file, {}, options);
    throw std::runtime_error("results file " + file.string() + ": unknown format \"" + file.extension().string() +
                             "\", use .csv or .mat");
}

}  // namespace refsim
