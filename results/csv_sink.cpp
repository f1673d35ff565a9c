// CSV results file: a header "time,<names>" and one line per logged time, numbers in the shortest form
// that reads back to the same double, every line flushed as it is written.
#include "result_sink.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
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
    explicit CsvSink(const std::filesystem::path& file) : path_(file) {
        file_ = std::fopen(file.c_str(), "w");
        if (file_ == nullptr)
            throw std::runtime_error("cannot write results file " + path_.string() + ": " + std::strerror(errno));
    }
    ~CsvSink() override {
        try {
            finish();
        } catch (...) {
        }
    }

    void begin(const std::vector<std::string>& signal_names) override {
        if (began_) throw std::logic_error("results file " + path_.string() + ": begin() called twice");
        if (file_ == nullptr) throw std::logic_error("results file " + path_.string() + ": begin() after finish()");
        began_ = true;
        width_ = signal_names.size();
        line_ = "time";
        for (const std::string& name : signal_names) {
            line_ += ',';
            append_csv_field(line_, name);
        }
        write_line();
    }

    void row(double t, const double* values) override {
        if (!began_ || file_ == nullptr)
            throw std::logic_error("results file " + path_.string() + ": row() outside begin()..finish()");
        line_.clear();
        append_number(line_, t);
        for (std::size_t i = 0; i < width_; ++i) {
            line_ += ',';
            append_number(line_, values[i]);
        }
        write_line();
    }

    void finish() override {
        if (file_ == nullptr) return;
        std::FILE* f = file_;
        file_ = nullptr;
        if (std::fclose(f) != 0)
            throw std::runtime_error("cannot write results file " + path_.string() + ": " + std::strerror(errno));
    }

private:
    void write_line() {
        line_ += '\n';
        if (std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size() || std::fflush(file_) != 0)
            throw std::runtime_error("cannot write results file " + path_.string() + ": " + std::strerror(errno));
    }

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    bool began_ = false;
    std::size_t width_ = 0;
    std::string line_;
};

}  // namespace

std::unique_ptr<ResultSink> open_csv_file(const std::filesystem::path& file) { return std::make_unique<CsvSink>(file); }

}  // namespace refsim
