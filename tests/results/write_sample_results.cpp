// Writes DIR/sample.mat and DIR/sample.csv with known values, for the checks that read them from Python
// (test_mat_scipy.py and test_plot.py compute the same values).
#include "result_sink.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

// Feeds the same 40 rows to one sink per format, chosen by file extension, and returns 2 for wrong
// arguments, 1 after an exception and 0 on success.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_sample_results DIR\n");
        return 2;
    }
    // The last names need care in the formats: a comma, brackets and non-ASCII characters.
    const std::vector<std::string> names = {
        "cond.P",     "cond.P_out",  "cond.L1_used", "cond.L2",        "cond.L3",    "cond.Q1",
        "cond.Q2",    "cond.Q3",     "cond.Q_total", "cond.dT_sub",    "cond.T_sec_out", "cond.T_out",
        "cond.mode",  "odd,name",    "cond.y0[3]",     "evap.\u0394T\u2081"};
    const int rows = 40;
    try {
        for (const char* file : {"sample.mat", "sample.csv"}) {
            auto sink = refsim::open_result_file(std::filesystem::path(argv[1]) / file);
            sink->begin(names);
            std::vector<double> values(names.size());
            for (int r = 0; r < rows; ++r) {
                const double t = static_cast<double>(r) * 0.5;
                // Each column has its own slope, so swapped columns show up: at row 2, t is 1.0
                // and column index 3 holds 1.0 * 4 - 3 = 1.0.
                for (std::size_t c = 0; c < names.size(); ++c) values[c] = t * static_cast<double>(c + 1) - 3.0;
                // Rows 1 to 5 replace only the first signal, after the formula has filled the row,
                // with NaN, both infinities, the smallest subnormal and 1/3.
                if (r == 1) values[0] = std::numeric_limits<double>::quiet_NaN();
                if (r == 2) values[0] = std::numeric_limits<double>::infinity();
                if (r == 3) values[0] = -std::numeric_limits<double>::infinity();
                if (r == 4) values[0] = 5e-324;
                if (r == 5) values[0] = 1.0 / 3.0;
                sink->row(t, values.data());
            }
            sink->finish();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_sample_results: %s\n", e.what());
        return 1;
    }
    return 0;
}
