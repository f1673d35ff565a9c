// Results files: CSV and MAT round trips, bit for bit; MATLAB variable names; files left by a killed run,
// by a run that never began, by two writers of one file, by links planted at their names and by a full disk.
#include "csv_record.hpp"
#include "mat_file.hpp"
#include "result_sink.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>
#include <matio.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace refsim;

namespace {

// These tests drive result sinks through begin(), row() and finish(), then read the files back and
// compare them with the values written. sample() computes the value for a row and column, so
// write_rows() and the checks agree without storing a table. CSV files come back through
// read_csv() and MAT files through MatFile, which uses matio instead of the project's own writer.
// Later tests stop a sink early, put another file, link or writer in its way, or fill the disk,
// and then check both the surviving rows and the folder's entries.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values whose shortest decimal form is hard to get right, and the non-finite ones.
const std::vector<double> kAwkwardValues = {
    0.1, 1.0 / 3.0, -0.0, 0.0, 5e-324, DBL_MIN, 2.2250738585072009e-308 /* largest subnormal */, DBL_MAX,
    -DBL_MAX, 1e300, 123456789012345678.0, 3.141592653589793, 1740000.0, 9007199254740993.0, kNan, kInf, -kInf};

// Compares bit patterns because == would accept -0.0 for 0.0. NaNs are matched as a class first,
// since the text "nan" in a CSV file carries no sign or payload to compare.
bool same_double(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}


struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;  // time first
};

// Cuts the text into lines before splitting fields, so a quoted name must not contain a line
// break. The first line becomes the header and each later line one row, with time at index 0.
Table read_csv(const std::filesystem::path& file) {
    std::istringstream in(ScratchFolder::read(file));
    Table table;
    std::string line;
    std::getline(in, line);
    table.header = split_csv_record(line);
    while (std::getline(in, line)) {
        std::vector<double> row;
        for (const std::string& field : split_csv_record(line)) {
            char* end = nullptr;
            // strtod also parses nan, inf and -inf, so the non-finite samples need no special
            // case. A field such as 1.5x leaves end at the x, which fails the check below, but the
            // parsed part is still stored.
            row.push_back(std::strtod(field.c_str(), &end));
            EXPECT_EQ(*end, '\0') << "unparsed number \"" << field << "\"";
        }
        table.rows.push_back(row);
    }
    return table;
}

// A MAT file read back with matio.
class MatFile {
public:
    // Mat_Open returns null on failure, and the constructor only stores that. Tests must assert
    // is_open() before calling the readers, which pass the handle straight to matio.
    explicit MatFile(const std::filesystem::path& file) : mat_(Mat_Open(file.c_str(), MAT_ACC_RDONLY)) {}
    ~MatFile() {
        if (mat_ != nullptr) Mat_Close(mat_);
    }
    bool is_open() const { return mat_ != nullptr; }
    mat_ft version() const { return Mat_GetVersion(mat_); }

    // A rows x 1 double variable; fails the test when it is anything else.
    std::vector<double> column(const std::string& name) const {
        // Mat_VarRead hands over a variable that the caller must free. The values are therefore
        // copied into a vector before Mat_VarFree below.
        matvar_t* var = Mat_VarRead(mat_, name.c_str());
        if (var == nullptr) {
            ADD_FAILURE() << "no variable " << name;
            return {};
        }
        std::vector<double> values;
        // These are EXPECT checks because gtest's ASSERT macros need a function returning void.
        // Execution carries on after a mismatch, so the variable is still freed.
        EXPECT_EQ(var->class_type, MAT_C_DOUBLE) << name;
        EXPECT_EQ(var->rank, 2) << name;
        EXPECT_EQ(var->dims[1], 1u) << name;
        // The cast to double is valid only for the double class, so another class yields an empty
        // vector. Zero rows skip the copy too, and the data pointer is not touched.
        if (var->class_type == MAT_C_DOUBLE && var->dims[0] > 0) {
            const double* data = static_cast<const double*>(var->data);
            values.assign(data, data + var->dims[0]);
        }
        Mat_VarFree(var);
        return values;
    }

    // signal_names: rows of {variable, signal}.
    std::vector<std::pair<std::string, std::string>> name_table() const {
        std::vector<std::pair<std::string, std::string>> table;
        matvar_t* cell = Mat_VarRead(mat_, "signal_names");
        if (cell == nullptr) {
            ADD_FAILURE() << "no variable signal_names";
            return table;
        }
        EXPECT_EQ(cell->class_type, MAT_C_CELL);
        const std::size_t n = cell->dims[0];
        auto text = [&](std::size_t index) {
            // The cell returned here still belongs to the enclosing array and is released with it,
            // so it must not be freed on its own.
            matvar_t* c = Mat_VarGetCell(cell, static_cast<int>(index));
            if (c == nullptr || c->data == nullptr) return std::string();
            // The length comes from nbytes, not from a terminator, so the bytes of a name are
            // taken exactly as stored.
            return std::string(static_cast<const char*>(c->data), c->nbytes);
        };
        // MATLAB arrays are stored column by column, so the n variable names come first and the n
        // signal names follow. With 7 signals, entry 2 pairs cell 2 with cell 9.
        if (n > 0 && cell->dims[1] == 2)
            for (std::size_t k = 0; k < n; ++k) table.emplace_back(text(k), text(n + k));
        Mat_VarFree(cell);
        return table;
    }

private:
    mat_t* mat_;
};

// The value of signal c at row r in the round-trip runs: awkward values on the first rows, then a formula.
double sample(std::size_t r, std::size_t c) {
    // Adding row and column shifts the 17 awkward values by one row per column, so they pass
    // through different columns. Column 0 starts at 0.1 and column 1 at 1/3; at row 17, column 7,
    // the index is 24 and the formula gives about 0.7.
    const std::size_t k = r + c;
    if (k < kAwkwardValues.size()) return kAwkwardValues[k];
    return static_cast<double>(r) * 0.1 - static_cast<double>(c) / 7.0;
}

// Time is computed as r * 0.01, the same expression the checks use, so its bits can be compared
// exactly. One buffer is refilled for each row, so a sink cannot rely on the pointer after row()
// returns. The width must equal the number of names given to begin().
void write_rows(ResultSink& sink, std::size_t rows, std::size_t width) {
    std::vector<double> values(width);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < width; ++c) values[c] = sample(r, c);
        sink.row(static_cast<double>(r) * 0.01, values.data());
    }
}

}  // namespace

TEST(CsvResults, RoundTripIsBitExactWithQuotedNames) {
    ScratchFolder dir;
    const std::vector<std::string> names = {"cond.h_out", "odd,name", "say \"hi\"", "cond.y0[3]"};
    {
        auto sink = open_result_file(dir / "run.csv");
        sink->begin(names);
        // Three rows beyond the awkward values give 20 in all, so that every column also reaches
        // the ordinary formula.
        write_rows(*sink, kAwkwardValues.size() + 3, names.size());
        sink->finish();
        sink->finish();  // idempotent
    }
    const std::string text = ScratchFolder::read(dir / "run.csv");
    // A name with a comma or a quote is enclosed in quotes and its inner quotes are doubled; names
    // with dots or brackets stay bare.
    EXPECT_EQ(text.substr(0, text.find('\n')), "time,cond.h_out,\"odd,name\",\"say \"\"hi\"\"\",cond.y0[3]");
    // In row 14 the first three signals have indexes 14, 15 and 16, which are NaN, infinity and
    // minus infinity. The leading comma follows the time field.
    EXPECT_NE(text.find(",nan,inf,-inf"), std::string::npos) << "non-finite values are written as nan, inf, -inf";

    const Table table = read_csv(dir / "run.csv");
    EXPECT_EQ(table.header, (std::vector<std::string>{"time", "cond.h_out", "odd,name", "say \"hi\"", "cond.y0[3]"}));
    ASSERT_EQ(table.rows.size(), kAwkwardValues.size() + 3);
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        ASSERT_EQ(table.rows[r].size(), names.size() + 1) << "row " << r;
        EXPECT_TRUE(same_double(table.rows[r][0], static_cast<double>(r) * 0.01)) << "time of row " << r;
        for (std::size_t c = 0; c < names.size(); ++c)
            EXPECT_TRUE(same_double(table.rows[r][c + 1], sample(r, c)))
                << "row " << r << " signal " << c << ": " << table.rows[r][c + 1] << " vs " << sample(r, c);
    }
}

TEST(MatResults, RoundTripIsBitExactAcrossScratchBlocks) {
    ScratchFolder dir;
    // The names are picked to clash: a.b and a_b both become a_b, time is already the time column,
    // end is a MATLAB keyword and 1st starts with a digit.
    const std::vector<std::string> names = {"cond.h_out", "cond.y0[3]", "a.b", "a_b", "time", "end", "1st"};
    // Enough rows to span several stored blocks of the scratch file plus a partial block in memory.
    const std::size_t rows = 2 * 4096 + 17;
    {
        auto sink = open_result_file(dir / "run.mat");
        sink->begin(names);
        write_rows(*sink, rows, names.size());
        sink->finish();
        sink->finish();  // idempotent
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"run.mat"}) << "no scratch or partial file left behind";

    MatFile mat(dir / "run.mat");
    ASSERT_TRUE(mat.is_open());
    EXPECT_EQ(mat.version(), MAT_FT_MAT5);
    // The signal_names table keeps the link from each altered variable name back to the original
    // signal, in the order passed to begin().
    const auto table = mat.name_table();
    const std::vector<std::string> variables = {"cond_h_out", "cond_y0_3", "a_b", "a_b_2", "time_2", "xend", "x1st"};
    ASSERT_EQ(table.size(), names.size());
    for (std::size_t c = 0; c < names.size(); ++c) {
        EXPECT_EQ(table[c].first, variables[c]);
        EXPECT_EQ(table[c].second, names[c]);
    }
    const std::vector<double> time = mat.column("time");
    ASSERT_EQ(time.size(), rows);
    // ASSERT stops at the first difference; with 8209 rows, one systematic error would otherwise
    // print thousands of failures.
    for (std::size_t r = 0; r < rows; ++r) ASSERT_TRUE(same_double(time[r], static_cast<double>(r) * 0.01)) << r;
    for (std::size_t c = 0; c < names.size(); ++c) {
        const std::vector<double> column = mat.column(variables[c]);
        ASSERT_EQ(column.size(), rows) << variables[c];
        for (std::size_t r = 0; r < rows; ++r)
            ASSERT_TRUE(same_double(column[r], sample(r, c))) << variables[c] << " row " << r;
    }
}

TEST(MatResults, RunWithoutRowsOrSignalsIsStillAValidFile) {
    ScratchFolder dir;
    {
        // The upper-case extension must select the MAT format as well, since the file is read back
        // with matio below.
        auto sink = open_result_file(dir / "rows.MAT");
        sink->begin({"cond.P"});
    }  // destroyed without finish()
    {
        auto sink = open_result_file(dir / "nothing.mat");
        sink->begin({});
        sink->finish();
    }
    MatFile rows(dir / "rows.MAT");
    ASSERT_TRUE(rows.is_open());
    // column() also checks class, rank and width, so an empty result without failures means a
    // variable of 0 x 1 doubles, not a missing one.
    EXPECT_TRUE(rows.column("time").empty());
    EXPECT_TRUE(rows.column("cond_P").empty());
    MatFile nothing(dir / "nothing.mat");
    ASSERT_TRUE(nothing.is_open());
    EXPECT_TRUE(nothing.column("time").empty());
}

// The same variables as matio writes them: the file's bytes are matio's, for names of every padding
// (the 1-4 character short form included), texts of every padding, no rows and no signals.  (Non-ASCII
// names: test_mat_scipy.py; matio reads past such a text.)
std::string matio_file(const std::filesystem::path& file, const std::vector<std::string>& names, std::size_t rows) {
    // The names come from the project's own mapping, so the comparison tests the byte layout only.
    // The mapping itself is checked by VariableNamesAreValidUniqueAndShort.
    const std::vector<std::string> variables = matlab_variable_names(names);
    // The description text is part of the file header, so it has to match the sink's text exactly
    // for the whole files to compare equal.
    mat_t* mat = Mat_CreateVer(file.c_str(), "MATLAB 5.0 MAT-file, written by refsim", MAT_FT_MAT5);
    EXPECT_NE(mat, nullptr);
    // Writes a variable at once and then frees it. That order lets the loop below reuse one column
    // buffer, because each variable only points at the buffer and does not own it.
    auto put = [&](matvar_t* var) {
        EXPECT_EQ(Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE), 0);
        Mat_VarFree(var);
    };
    std::vector<double> column(rows);
    for (std::size_t c = 0; c <= names.size(); ++c) {
        // Index 0 is the time column, so signal c - 1 sits at index c; the loop bound includes
        // names.size() for that reason.
        for (std::size_t r = 0; r < rows; ++r) column[r] = c == 0 ? static_cast<double>(r) * 0.01 : sample(r, c - 1);
        std::size_t dims[2] = {rows, 1};
        put(Mat_VarCreate(c == 0 ? "time" : variables[c - 1].c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims,
                          rows == 0 ? nullptr : column.data(), MAT_F_DONT_COPY_DATA));
    }
    std::size_t dims[2] = {names.size(), 2};
    matvar_t* cell = Mat_VarCreate("signal_names", MAT_C_CELL, MAT_T_CELL, 2, dims, nullptr, 0);
    // The linear index runs down the first column and then the second. With 9 signals, cells 0 to
    // 8 hold variable names and cells 9 to 17 the original names.
    for (std::size_t k = 0; k < 2 * names.size(); ++k) {
        const std::string& text = k < names.size() ? variables[k] : names[k - names.size()];
        std::size_t d[2] = {1, text.size()};
        // The cell refers to the string's own bytes, which is why text is a reference into
        // variables or names and not a local copy; both outlive the write of the whole array.
        Mat_VarSetCell(cell, static_cast<int>(k), Mat_VarCreate(nullptr, MAT_C_CHAR, MAT_T_UTF8, 2, d,
                                                                const_cast<char*>(text.data()), MAT_F_DONT_COPY_DATA));
    }
    put(cell);
    // Closing comes before reading so that all buffered output is in the file.
    Mat_Close(mat);
    return ScratchFolder::read(file);
}

TEST(MatResults, FileBytesAreThoseMatioWritesForTheSameVariables) {
    ScratchFolder dir;
    const std::vector<std::vector<std::string>> signal_sets = {
        {"a", "ab", "abc", "abcd", "abcde", "a.b.c.d", "abcdefgh", "abcdefghi", "cond.T_sec_out"},
        {}};
    for (const auto& names : signal_sets) {
        // No rows, a single row, and more than 4096 rows, so that a full block and a partial one
        // are joined.
        for (std::size_t rows : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
            SCOPED_TRACE(std::to_string(names.size()) + " signals, " + std::to_string(rows) + " rows");
            {
                auto sink = open_mat_file(dir / "ours.mat");
                sink->begin(names);
                write_rows(*sink, rows, names.size());
                sink->finish();
            }
            const std::string ours = ScratchFolder::read(dir / "ours.mat");
            // EXPECT_TRUE on the comparison keeps a failure short, where EXPECT_EQ would try to
            // print both binary files.
            EXPECT_TRUE(ours == matio_file(dir / "matio.mat", names, rows)) << "bytes differ from matio's";
        }
    }
}

TEST(MatResults, VariableNamesAreValidUniqueAndShort) {
    const std::string long_name = "block." + std::string(70, 'v');
    struct Case {
        std::vector<std::string> signals;
        std::vector<std::string> expected;
    };
    // A run of invalid characters becomes one underscore, and none is left at the end unless the
    // name had it: cond.y1[4] gives cond_y1_4 but x_ stays. A name that does not start with a
    // letter, or is a keyword, gets a leading x. In the long case 5 + 1 + 57 characters make 63,
    // and the duplicate loses two more letters to make room for _2.
    const std::vector<Case> cases = {
        {{"cond.h_out", "cond.T_sec_out"}, {"cond_h_out", "cond_T_sec_out"}},
        {{"cond.y1[4]", "a..b", "a-b", "x_"}, {"cond_y1_4", "a_b", "a_b_2", "x_"}},
        {{"time", "signal_names", "time"}, {"time_2", "signal_names_2", "time_3"}},
        {{"_hidden", "9lives", "", "for", "Énergie"}, {"x_hidden", "x9lives", "x", "xfor", "x_nergie"}},
        {{long_name, long_name}, {long_name.substr(0, 5) + "_" + std::string(57, 'v'),
                                  long_name.substr(0, 5) + "_" + std::string(55, 'v') + "_2"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> names = matlab_variable_names(c.signals);
        EXPECT_EQ(names, c.expected);
        for (const std::string& name : names) EXPECT_LE(name.size(), kMatlabNameMax) << name;
    }
}

TEST(ResultFiles, UnwritableOrUnknownFilesAreRefusedNamingTheFile) {
    ScratchFolder dir;
    // Two paths fail because their folder is missing, and two because the extension is unknown or
    // absent.
    const std::vector<std::filesystem::path> files = {dir / "missing-folder/run.csv", dir / "missing-folder/run.mat",
                                                      dir / "run.txt", dir / "run"};
    for (const auto& file : files) {
        try {
            open_result_file(file);
            ADD_FAILURE() << "opened " << file;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
    }
}

// A run killed outright: the child writes rows and dies by SIGKILL without finishing its sinks.
TEST(ResultFiles, RowsWrittenBeforeAKillAreReadable) {
    ScratchFolder dir;
    const std::vector<std::string> names = {"cond.P", "cond.mode"};
    const std::size_t rows = 6;
    // The sinks live only in the child, so the parent sees nothing but what reached the files.
    // SIGKILL runs no destructors and flushes no user-space buffers.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto csv = open_result_file(dir / "run.csv");
        // With this policy the file must already hold all rows at the kill, as the checks below
        // demand; the default policy may lag behind.
        auto every_row = open_mat_file(dir / "every_row.mat", MatSnapshotPolicy{0.0, 0.0});
        auto periodic = open_mat_file(dir / "periodic.mat");  // default: rebuilt every few seconds
        for (ResultSink* sink : {csv.get(), every_row.get(), periodic.get()}) {
            sink->begin(names);
            write_rows(*sink, rows, names.size());
        }
        raise(SIGKILL);
        // Keeps the child from running on into the parent's checks should raise() ever return.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const Table table = read_csv(dir / "run.csv");
    ASSERT_EQ(table.rows.size(), rows);
    // Field 0 is time, so index 2 is the second signal, cond.mode.
    for (std::size_t r = 0; r < rows; ++r) EXPECT_TRUE(same_double(table.rows[r][2], sample(r, 1))) << r;

    MatFile every_row(dir / "every_row.mat");
    ASSERT_TRUE(every_row.is_open());
    const std::vector<double> pressure = every_row.column("cond_P");
    ASSERT_EQ(pressure.size(), rows);
    for (std::size_t r = 0; r < rows; ++r) EXPECT_TRUE(same_double(pressure[r], sample(r, 0))) << r;

    // Killed before its first rebuild: still a readable file with every variable, holding a prefix of the rows.
    MatFile periodic(dir / "periodic.mat");
    ASSERT_TRUE(periodic.is_open());
    // The number of rows kept depends on timing and may be zero, so only the upper limit and equal
    // column lengths are checked.
    const std::size_t kept = periodic.column("time").size();
    EXPECT_LE(kept, rows);
    EXPECT_EQ(periodic.column("cond_mode").size(), kept);
}

// ---- what a sink leaves on disk ----

namespace {

const char* const kFormats[] = {"csv", "mat"};

std::vector<std::string> sorted_entries(const ScratchFolder& dir) {
    std::vector<std::string> names = dir.entries();
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A run refused at initialisation opens its sink and finishes it without begin(): the results of the
// previous run stay as they were, and nothing else is left beside them.
TEST(ResultFiles, ASinkThatNeverBeginsLeavesThePreviousFileAsItWas) {
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        ScratchFolder dir;
        const auto file = dir / (std::string("run.") + format);
        dir.write(file.filename().string(), "the previous results");
        {
            // Covers finish() followed by destruction; the block after it covers destruction
            // alone.
            auto sink = open_result_file(file);
            sink->finish();
        }
        { auto destroyed = open_result_file(file); }
        EXPECT_EQ(ScratchFolder::read(file), "the previous results");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{file.filename().string()});
    }
}

// Two writers of one results file: the second is refused with one line naming the first, and can start
// once the first has finished.
TEST(ResultFiles, ASecondWriterOfAFileIsRefusedNamingTheFirst) {
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        ScratchFolder dir;
        const auto file = dir / (std::string("run.") + format);
        auto first = open_result_file(file);
        first->begin({"x"});
        try {
            open_result_file(file);
            ADD_FAILURE() << "a second sink opened " << file;
        } catch (const std::runtime_error& e) {
            // The pid is this process's own because both sinks live in it, so the refusal must
            // also work within one process.
            EXPECT_EQ(std::string(e.what()), "results file " + file.string() +
                                                 " is being written by another run (refsim, pid " +
                                                 std::to_string(getpid()) +
                                                 "); wait for it to end or choose another results file");
        }
        const double x = 1.0;
        first->row(0.0, &x);
        first->finish();
        // The first sink still exists here, so finish() must release the file without waiting for
        // the destructor.
        auto second = open_result_file(file);
        second->begin({"x"});
        second->finish();
        EXPECT_EQ(dir.entries(), std::vector<std::string>{file.filename().string()}) << "the lock file is removed";
    }
}

// Links planted at the results name (dangling or not) and at the scratch name beside it are replaced,
// never followed: nothing is created or changed where they point.
TEST(ResultFiles, LinksAtTheResultsOrScratchNameAreReplacedNotFollowed) {
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        ScratchFolder dir, elsewhere;
        const std::string name = std::string("run.") + format;
        elsewhere.write("victim", "keep me");
        // This link has a real target, which would be overwritten if followed; the next one
        // dangles, and following it would create a new file in the other folder.
        std::filesystem::create_symlink(elsewhere / "victim", dir / name);
        std::filesystem::create_symlink(elsewhere / "created-through-a-link", dir / (name + ".part"));
        auto sink = open_mat_file(dir / "unused.mat");  // a second sink in the folder changes nothing
        sink->finish();
        {
            auto results = open_result_file(dir / name);
            results->begin({"x"});
            const double x = 2.0;
            results->row(0.0, &x);
            results->finish();
        }
        EXPECT_EQ(sorted_entries(elsewhere), std::vector<std::string>{"victim"});
        EXPECT_EQ(ScratchFolder::read(elsewhere / "victim"), "keep me");
        // symlink_status looks at the entry itself. Plain status would follow a link and accept
        // one that leads to a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / name)));
        EXPECT_EQ(sorted_entries(dir), std::vector<std::string>{name});
    }
}

// ---- a full disk ----

namespace {

// A small tmpfs mounted for one test (root only), unmounted at the end.
class SmallFileSystem {
public:
    // Without root or when the mount fails, the object is still built, with mounted() false and
    // the cause in reason(), so the test can skip itself.
    explicit SmallFileSystem(std::size_t bytes) {
        if (geteuid() != 0) {
            reason_ = "mounting a small file system needs root";
            return;
        }
        const std::string options = "size=" + std::to_string(bytes);
        if (mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        // MNT_DETACH succeeds even while a file there is open. The destructor body runs before
        // folder_ is destroyed, so the mount is gone by then.
        if (mounted_) umount2(folder_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }
    // Fills the free space but `left` bytes with a file of zeros.
    void fill(std::size_t left) const {
        struct statvfs st {};
        ASSERT_EQ(statvfs(folder_.path().c_str(), &st), 0);
        const std::size_t free = static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
        // The guard also prevents the unsigned subtraction from wrapping. With 1048576 bytes free
        // and 65536 to leave, 983040 zeros are written.
        if (free > left) write_zeros(free - left);
    }

private:
    // Written out, not sized: a sparse file would take no space.
    void write_zeros(std::size_t bytes) const {
        const std::string zeros(bytes, '\0');
        std::ofstream(folder_ / "filler", std::ios::binary).write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    ScratchFolder folder_;
    std::string reason_;
    bool mounted_ = false;
};

}  // namespace

// Rows until the disk is full: the write error is an error naming the file, the file keeps every row
// before it (CSV: complete lines only; MAT: the last complete rebuild, never a short one), and a rebuild
// that failed does not replace the last good file.
TEST(FullDisk, AWriteErrorIsAnErrorAndTheRowsBeforeItStayReadable) {
    SmallFileSystem disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const std::vector<std::string> names = {"cond.P", "cond.h_out", "cond.mode"};
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        const auto file = disk / (std::string("run.") + format);
        disk.fill(64 * 1024);
        std::size_t written = 0;
        std::string error;
        {
            // The MAT sink gets the policy that rebuilds for every row, so rebuilds happen while
            // the disk fills up.
            auto sink = std::string(format) == "mat" ? open_mat_file(file, MatSnapshotPolicy{0.0, 0.0})
                                                     : open_result_file(file);
            try {
                sink->begin(names);
                std::vector<double> values(names.size());
                // written grows only after row() returns, so the row that throws is not counted.
                // The limit ends the loop if no error comes, and the assertion on written below
                // then fails.
                for (; written < 100000; ++written) {
                    for (std::size_t c = 0; c < names.size(); ++c) values[c] = sample(written, c);
                    sink->row(static_cast<double>(written) * 0.01, values.data());
                }
                sink->finish();
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
        }
        // rfind with position 0 matches only at the start of the message, so this is a prefix
        // test; the system's reason may follow.
        EXPECT_EQ(error.rfind("cannot write results file " + file.string() + ": ", 0), 0u) << error;
        ASSERT_GT(written, 10u);
        ASSERT_LT(written, 100000u);
        std::size_t kept = 0;
        if (std::string(format) == "csv") {
            const std::string text = ScratchFolder::read(file);
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n') << "the file ends with a complete line";
            const Table table = read_csv(file);
            for (const auto& row : table.rows) EXPECT_EQ(row.size(), names.size() + 1);
            kept = table.rows.size();
            // Equality works in both directions: no accepted row may be lost, and no part of the
            // failed row may remain.
            EXPECT_EQ(kept, written) << "every row before the error is kept";
        } else {
            MatFile mat(file);
            ASSERT_TRUE(mat.is_open());
            const std::vector<double> time = mat.column("time");
            kept = time.size();
            EXPECT_EQ(mat.column("cond_mode").size(), kept);
            EXPECT_GT(kept, 0u);
            // The MAT file may hold fewer rows than were accepted, since it shows the last rebuild
            // that succeeded.
            EXPECT_LE(kept, written);
        }
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
            const std::string n = entry.path().filename().string();
            EXPECT_TRUE(n == "filler" || n == file.filename().string()) << "left behind: " << n;
        }
        // Removing the results and the filler gives the next format the same free space.
        std::filesystem::remove(file);
        std::filesystem::remove(disk / "filler");
    }
}
