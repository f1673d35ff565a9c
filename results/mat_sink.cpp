// MATLAB level-5 results file.  A level-5 file cannot grow a variable in place, so the rows go to a
// scratch file and the MAT file is rebuilt from it: at begin(), every few seconds while rows come and at
// finish(), each time into a fresh "<file>.part" renamed over the file, so that a reader (or a killed
// run) only ever sees a complete file.  A run killed during a rebuild may leave "<file>.part" behind; the
// next run removes it.  Nothing is written before begin(): a run refused at initialisation leaves the
// previous results as they were.
//
// The file is written by mat5_writer (uncompressed: the file is rebuilt often, and zlib made a rebuild
// some 70 times slower, a 1e6 x 40 run: 36 s against 0.5 s, for a file about 3.5 times smaller).  A
// rebuild is checked before it replaces the file: every write is, and the size of the rebuilt file must
// be the size of a complete one.  That size is exact: a file with no rows, written once into memory at
// begin(), plus 8 bytes per row and column (uncompressed doubles need no padding).  A failed or short
// rebuild is an error, and the last good file stays.
//
// Scratch file: unlinked as soon as it is opened (nothing is left behind by a killed run), in the
// results folder rather than /tmp (a long run can outgrow a small /tmp).  Rows are gathered in blocks of
// kBlockRows and each full block is stored column by column, so that rebuilding reads each variable as
// kBlockRows-long runs.  Memory held: one block in memory plus one variable's column while rebuilding.
#include "mat_file.hpp"

#include "mat5_writer.hpp"
#include "result_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace refsim {

namespace {

constexpr std::size_t kBlockRows = 4096;
constexpr const char* kHeader = "MATLAB 5.0 MAT-file, written by refsim";

class MatSink final : public ResultSink {
public:
    // Takes the file's lock only: the scratch file and the first rebuild come at begin().
    MatSink(const std::filesystem::path& file, MatSnapshotPolicy policy, const ResultFileOptions& options)
        : file_(file, options), policy_(policy) {}
    ~MatSink() override {
        try {
            finish();
        } catch (...) {
        }
    }

    void begin(const std::vector<std::string>& signal_names) override {
        file_.begin();
        signal_names_ = signal_names;
        variable_names_ = matlab_variable_names(signal_names);
        columns_ = signal_names.size() + 1;
        block_.assign(columns_ * kBlockRows, 0.0);
        open_scratch();
        empty_file_bytes_ = size_of_empty_file();
        snapshot();
    }

    void row(double t, const double* values) override {
        if (!file_.began || file_.finished)
            throw std::logic_error("results file " + file_.path.string() + ": row() outside begin()..finish()");
        block_[buffered_] = t;
        for (std::size_t c = 1; c < columns_; ++c) block_[c * kBlockRows + buffered_] = values[c - 1];
        if (++buffered_ == kBlockRows) store_block();
        if (snapshot_due()) snapshot();
    }

    bool replaced_file() const override { return file_.replaced; }

    void finish() override {
        if (file_.finished) return;
        file_.finished = true;
        if (!file_.began) {
            file_.release_lock_at_finish();
            return;
        }
        try {
            snapshot();
        } catch (...) {
            scratch_.close();
            file_.release_lock_at_finish();
            throw;
        }
        scratch_.close();
        file_.release_lock_at_finish();
    }

private:
    using Clock = std::chrono::steady_clock;

    // Throws naming the file, with the system's reason when there is one.
    [[noreturn]] void fail(const std::string& what) const {
        const int error = errno;
        std::string message = what + " " + file_.path.string();
        if (error != 0) message += std::string(": ") + std::strerror(error);
        throw std::runtime_error(message);
    }

    // In the results folder rather than /tmp (a long run can outgrow a small /tmp), unlinked at once.
    void open_scratch() {
        namespace fs = std::filesystem;
        const fs::path folder = file_.path.parent_path().empty() ? fs::path(".") : file_.path.parent_path();
        std::string pattern = (folder / ("." + file_.path.filename().string() + ".rows-XXXXXX")).string();
        errno = 0;
        scratch_ = detail::UniqueFd(mkostemp(pattern.data(), O_CLOEXEC));
        if (!scratch_) fail("cannot write results file");
        ::unlink(pattern.c_str());
    }

    // The size of this file with no rows, written into memory (where writes do not fail short).
    off_t size_of_empty_file() const {
        detail::UniqueFd memory(memfd_create("refsim-mat-size", MFD_CLOEXEC));
        if (!memory) fail("cannot write results file");
        write_mat(memory.get(), 0);
        struct stat st {};
        if (::fstat(memory.get(), &st) != 0) fail("cannot write results file");
        return st.st_size;
    }

    std::size_t rows() const { return stored_blocks_ * kBlockRows + buffered_; }

    void store_block() {
        const std::size_t bytes = block_.size() * sizeof(double);
        const off_t offset = static_cast<off_t>(stored_blocks_ * bytes);
        std::size_t done = 0;
        while (done < bytes) {
            ssize_t n = ::pwrite(scratch_.get(), reinterpret_cast<const char*>(block_.data()) + done, bytes - done,
                                 offset + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) errno = ENOSPC;
            if (n <= 0) fail("cannot write results file");
            done += static_cast<std::size_t>(n);
        }
        ++stored_blocks_;
        buffered_ = 0;
    }

    // Column c of every stored block followed by the rows still in memory.
    void read_column(std::size_t c, std::vector<double>& column) const {
        column.resize(rows());
        const std::size_t block_bytes = columns_ * kBlockRows * sizeof(double);
        for (std::size_t b = 0; b < stored_blocks_; ++b) {
            char* dst = reinterpret_cast<char*>(column.data() + b * kBlockRows);
            const std::size_t bytes = kBlockRows * sizeof(double);
            const off_t offset = static_cast<off_t>(b * block_bytes + c * bytes);
            std::size_t done = 0;
            while (done < bytes) {
                ssize_t n = ::pread(scratch_.get(), dst + done, bytes - done, offset + static_cast<off_t>(done));
                if (n < 0 && errno == EINTR) continue;
                if (n == 0) errno = EIO;  // the scratch file is shorter than the rows written to it
                if (n <= 0) fail("cannot read back the rows of results file");
                done += static_cast<std::size_t>(n);
            }
        }
        std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(c * kBlockRows), buffered_,
                    column.begin() + static_cast<std::ptrdiff_t>(stored_blocks_ * kBlockRows));
    }

    bool snapshot_due() const {
        const double since = std::chrono::duration<double>(Clock::now() - last_snapshot_end_).count();
        return since >= policy_.min_interval_s && since >= policy_.cost_factor * last_snapshot_seconds_;
    }

    void snapshot() {
        const Clock::time_point start = Clock::now();
        {
            detail::UniqueFd part = detail::create_fresh(file_.part_path, file_.path);
            try {
                write_mat(part.get(), rows());
                check_complete(part.get());
            } catch (...) {
                ::unlink(file_.part_path.c_str());
                throw;
            }
            if (part.close() != 0) {
                const int error = errno;
                ::unlink(file_.part_path.c_str());
                detail::fail_writing_errno(file_.path, error);
            }
        }
        file_.replace_from_scratch();
        last_snapshot_end_ = Clock::now();
        last_snapshot_seconds_ = std::chrono::duration<double>(last_snapshot_end_ - start).count();
    }

    void check_complete(int fd) const {
        const off_t expected = empty_file_bytes_ + static_cast<off_t>(rows() * columns_ * sizeof(double));
        struct stat st {};
        if (::fstat(fd, &st) != 0) detail::fail_writing_errno(file_.path, errno);
        if (st.st_size != expected)
            detail::fail_writing(file_.path, "the rebuilt file has " + std::to_string(st.st_size) + " of its " +
                                            std::to_string(expected) +
                                            " bytes (no space left on the device?); the last complete file is kept");
    }

    // The whole file, written into `fd` (a new, empty file) with the first `row_count` rows.
    void write_mat(int fd, std::size_t row_count) const {
        mat5::Writer mat(fd);
        errno = 0;
        if (!mat.write_header(kHeader)) fail("cannot write results file");
        std::vector<double> column;
        write_column(mat, "time", 0, row_count, column);
        for (std::size_t c = 1; c < columns_; ++c) write_column(mat, variable_names_[c - 1], c, row_count, column);
        // signal_names: {variable name, signal name} per signal.
        std::vector<std::string> table = variable_names_;
        table.insert(table.end(), signal_names_.begin(), signal_names_.end());
        errno = 0;
        if (!mat.write_text_cell("signal_names", signal_names_.size(), 2, table)) fail("cannot write results file");
    }

    void write_column(mat5::Writer& mat, const std::string& name, std::size_t c, std::size_t row_count,
                      std::vector<double>& column) const {
        if (row_count > 0) {
            read_column(c, column);
        } else {
            column.clear();
        }
        errno = 0;
        if (!mat.write_column(name, column.data(), column.size())) fail("cannot write results file");
    }

    detail::ResultFile file_;
    MatSnapshotPolicy policy_;
    detail::UniqueFd scratch_;
    off_t empty_file_bytes_ = 0;
    std::vector<std::string> signal_names_;
    std::vector<std::string> variable_names_;
    std::size_t columns_ = 0;        // time + signals
    std::vector<double> block_;      // kBlockRows x columns_, column by column
    std::size_t buffered_ = 0;       // rows in block_
    std::size_t stored_blocks_ = 0;  // full blocks in the scratch file
    Clock::time_point last_snapshot_end_ = Clock::now();
    double last_snapshot_seconds_ = 0.0;
};

}  // namespace

std::unique_ptr<ResultSink> open_mat_file(const std::filesystem::path& file, MatSnapshotPolicy policy,
                                          const ResultFileOptions& options) {
    return std::make_unique<MatSink>(file, policy, options);
}

}  // namespace refsim
