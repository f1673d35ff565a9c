/*
 * Polls Python from the thread running the steps. on_step() skips most calls by flag and clock and
 * takes the GIL itself, whereas report() relies on its caller holding it. Both end in poll(),
 * where an exception is kept and stop_ set, which silences further polls until rearm().
 */
#include "run_watch.hpp"

namespace nb = nanobind;

namespace refsim::python {

RunWatch::RunWatch(nb::object progress, double stop_time)
    : progress_(std::move(progress)), exception_(nb::none()), stop_time_(stop_time),
      next_poll_(std::chrono::steady_clock::now()) {}

void RunWatch::on_step(double t) {
    if (stop_.load()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_poll_) return;
    // Counted from before the callback, so one slower than the interval is due again at the next
    // step.
    next_poll_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(kPollSeconds));
    nb::gil_scoped_acquire gil;
    poll(t);
}

void RunWatch::report(double t) {
    if (!stop_.load()) poll(t);
}

void RunWatch::poll(double t) {
    if (PyErr_CheckSignals() != 0) {
        nb::python_error error;
        exception_ = nb::borrow(error.value());
        stop_.store(true);
        return;
    }
    if (progress_.is_none()) return;
    try {
        progress_(t, stop_time_);
    } catch (nb::python_error& error) {
        exception_ = nb::borrow(error.value());
        stop_.store(true);
    }
}

void RunWatch::rearm() {
    stop_.store(false);
    exception_ = nb::none();
    next_poll_ = std::chrono::steady_clock::now();
}

}  // namespace refsim::python
