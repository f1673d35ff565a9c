// CSV results file: a header "time,<names>" and one line per logged time, numbers in the shortest form
// that reads back to the same double, every line written to the file as it comes.
#include "result_file.hpp"
#include "result_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

namespace refsim {

namespace {

// A field as RFC 4180 wants it: quoted when it holds a comma, a quote or a line break, quotes doubled.
void append_csv_field(std::string& line, const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        line += field;
        return;
    }
    line += '"';
    for (char c : field) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

void append_number(std::string& line, double v) {
    if (std::isnan(v)) {
        line += "nan";
    } else if (std::isinf(v)) {
        line += v > 0 ? "inf" : "-inf";
    } else {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);  // shortest round-trip form
        line.append(buf, end);
    }
}

class CsvSink final : public ResultSink {
public:
    // Takes the file's lock only: the file itself is replaced once the run begins.
    CsvSink(const std::filesystem::path& file, const ResultFileOptions& options) : file_(file, options) {}
    ~CsvSink() override {
        try {
            finish();
        } catch (...) {
        }
    }

    // The header goes to a fresh scratch file, which then replaces the results file: a run refused
    // before it begins leaves the previous results as they were.
    void begin(const std::vector<std::string>& signal_names) override {
        file_.begin();
        width_ = signal_names.size();
        line_ = "time";
        for (const std::string& name : signal_names) {
            line_ += ',';
            append_csv_field(line_, name);
        }
        detail::UniqueFd fd = detail::create_fresh(file_.part_path, file_.path);
        line_ += '\n';
        if (!detail::write_all_at(fd.get(), line_.data(), line_.size(), 0)) {
            const int error = errno;
            ::unlink(file_.part_path.c_str());
            detail::fail_writing_errno(file_.path, error);
        }
        file_.replace_from_scratch();
        fd_ = std::move(fd);
        size_ = static_cast<off_t>(line_.size());
    }

    void row(double t, const double* values) override {
        if (!file_.began || !fd_)
            throw std::logic_error("results file " + file_.path.string() + ": row() outside begin()..finish()");
        line_.clear();
        append_number(line_, t);
        for (std::size_t i = 0; i < width_; ++i) {
            line_ += ',';
            append_number(line_, values[i]);
        }
        line_ += '\n';
        // One write per row, straight to the file (nothing buffered in the process, so a kill keeps
        // every row written).  A row the system takes only in part (disk full) is cut off again, so
        // that the file ends with the last complete row.
        if (!detail::write_all_at(fd_.get(), line_.data(), line_.size(), size_)) {
            const int error = errno;
            if (::ftruncate(fd_.get(), size_) != 0) {
                // Nothing more to do: the error reported is the write's.
            }
            detail::fail_writing_errno(file_.path, error);
        }
        size_ += static_cast<off_t>(line_.size());
    }

    bool replaced_file() const override { return file_.replaced; }

    void finish() override {
        if (file_.finished) return;
        file_.finished = true;
        const int status = fd_.close();
        const int error = errno;
        file_.release_lock_at_finish();
        if (status != 0) detail::fail_writing_errno(file_.path, error);
    }

private:
    detail::ResultFile file_;
    detail::UniqueFd fd_;
    off_t size_ = 0;  // bytes of complete lines in the file
    std::size_t width_ = 0;
    std::string line_;
};

}  // namespace

std::unique_ptr<ResultSink> open_csv_file(const std::filesystem::path& file, const ResultFileOptions& options) {
    return std::make_unique<CsvSink>(file, options);
}

}  // namespace refsim
