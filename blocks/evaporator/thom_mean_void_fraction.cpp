// Mean Thom void fraction of a two-phase zone whose quality runs linearly from x_a to x_b, and the outlet
// quality that gives a mean void fraction.
//
// With the Thom correlation in its four-constant form and the quality exponent 1,
//   gamma(x) = x / (x + K (1 - x)) = x / (K + c x),   K = A (rho_v/rho_l)^q (mu_l/mu_v)^r,  c = 1 - K,
// the mean over the zone is
//   gamma_mean = 1/(x_b - x_a) * integral x_a..x_b of x/(K + c x) dx
//              = 1/c - K / (c^2 (x_b - x_a)) * ln((K + c x_b) / (K + c x_a)).
// Close to x_a = x_b the logarithm loses digits: Simpson's rule there (exact to (x_b - x_a)^4).
#include <cmath>

#include "evaporator_model.hpp"
#include "twophase.hpp"

namespace evaporator {

static_assert(kThomP == 1.0, "the closed-form mean assumes the quality exponent 1");

namespace {
double local_void_fraction(double K, double x) { return x / (K + (1.0 - K) * x); }
}  // namespace

double thom_slip_factor(const Saturation& s) {
    return kThomA * std::pow(s.rho_v / s.rho_l, kThomQ) * std::pow(s.mu_l / s.mu_v, kThomR);
}

double thom_mean_void_fraction(double K, double x_a, double x_b) {
    const double dx = x_b - x_a;
    const double c = 1.0 - K;
    if (std::fabs(dx) < 1e-4 || std::fabs(c) < 1e-9)
        return (local_void_fraction(K, x_a) + 4.0 * local_void_fraction(K, 0.5 * (x_a + x_b)) +
                local_void_fraction(K, x_b)) / 6.0;
    return 1.0 / c - K / (c * c * dx) * std::log((K + c * x_b) / (K + c * x_a));
}

double outlet_quality_for_mean(double K, double x_a, double gamma, double seed) {
    // The mean rises with x_b: safeguarded Newton steps inside a shrinking bracket [lo, hi].
    double lo = 0.0, hi = 2.0;
    auto residual = [&](double xb) { return thom_mean_void_fraction(K, x_a, xb) - gamma; };
    if (!(residual(lo) < 0.0)) return lo;
    if (!(residual(hi) > 0.0)) return hi;
    double xb = (seed > lo && seed < hi) ? seed : 0.5 * (lo + hi);
    for (int n = 0; n < 60; ++n) {
        const double r = residual(xb);
        if (r == 0.0) return xb;
        (r > 0.0 ? hi : lo) = xb;
        // d gamma_mean / d x_b = (gamma(x_b) - gamma_mean) / (x_b - x_a), or gamma'(x_b)/2 at x_b = x_a.
        const double dx = xb - x_a;
        const double slope = std::fabs(dx) > 1e-6 ? (local_void_fraction(K, xb) - (r + gamma)) / dx
                                                  : 0.5 * K / ((K + (1.0 - K) * xb) * (K + (1.0 - K) * xb));
        double next = xb - r / slope;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (std::fabs(next - xb) <= 1e-15 * (1.0 + std::fabs(xb)) || hi - lo <= 1e-15) return next;
        xb = next;
    }
    return xb;
}

}  // namespace evaporator
