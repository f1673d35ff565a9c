// The laws of the built-in control blocks, element by element, as plain functions on doubles.
//
//   Saturation  y = min(max(u, lower), upper)          (a NaN input stays NaN)
//   PI          e = r − y_meas,  v = K e + x,  u = sat(v)
//               dx/dt = (K / T_i) e + (u − v) / T_t
// The PI's state x is its integral part, in the units of its output.  While the output is inside its
// limits u = v and the state integrates K e / T_i (a textbook PI).  While it is held at a limit the
// back-calculation term (u − v)/T_t pulls x back so that v approaches the limit with time constant T_t:
// x cannot wind up, and the output leaves the limit as soon as the error changes sign.
#pragma once

#include <cmath>

namespace refsim::control {

inline double saturate(double u, double lower, double upper) {
    if (u < lower) return lower;
    if (u > upper) return upper;
    return u;
}

struct PiElement {
    double gain = 1.0;           // K, output per unit of error
    double integral_time = 1.0;  // T_i, s
    double tracking_time = 1.0;  // T_t, s
    double lower = -HUGE_VAL, upper = HUGE_VAL;
};

// The unsaturated output v = K e + x.
inline double pi_unsaturated(const PiElement& p, double error, double x) { return p.gain * error + x; }

inline double pi_output(const PiElement& p, double error, double x) {
    return saturate(pi_unsaturated(p, error, x), p.lower, p.upper);
}

inline double pi_state_rate(const PiElement& p, double error, double x) {
    const double v = pi_unsaturated(p, error, x);
    const double u = saturate(v, p.lower, p.upper);
    return p.gain / p.integral_time * error + (u - v) / p.tracking_time;
}

}  // namespace refsim::control
