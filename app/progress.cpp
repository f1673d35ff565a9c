// The progress bar of a run on a terminal.

#include "progress.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "refsim/run_summary.hpp"

namespace refsim {

namespace {
std::string one_decimal(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", x);
    return buf;
}
}  // namespace

ProgressBar::ProgressBar(double stop_time) : stop_(stop_time), start_(std::chrono::steady_clock::now()) {}

void ProgressBar::on_step(double t) {
    const auto now = std::chrono::steady_clock::now();
    // The first call draws at once; later ones within 100 ms return before any formatting, which
    // keeps short solver steps cheap.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    const double wall = std::chrono::duration<double>(now - start_).count();
    // Clamping keeps a step past the stop time from making the bar longer than kWidth.
    const double fraction = std::clamp(t / stop_, 0.0, 1.0);
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '=');
    bar.resize(kWidth, ' ');
    std::string rest = "?";
    // Assumes the remaining time runs at the average speed so far: 10 s of wall time at fraction
    // 0.25 gives 10 * 0.75 / 0.25 = 30 s. At fraction 0 the division is avoided and "?" stays.
    if (fraction > 0.0) rest = one_decimal(wall * (1.0 - fraction) / fraction) + " s";
    std::fprintf(stderr, "\r[%s] %3d%%  t = %s / %s s  wall %s s  left ~%s \033[K", bar.c_str(),
                 static_cast<int>(fraction * 100.0), number_text(t, 6).c_str(), number_text(stop_, 6).c_str(),
                 one_decimal(wall).c_str(), rest.c_str());
    std::fflush(stderr);
}

void ProgressBar::clear() {
    // Makes repeated calls harmless, as the destructor calls this again after an explicit clear.
    if (!drawn_) return;
    drawn_ = false;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

}  // namespace refsim
