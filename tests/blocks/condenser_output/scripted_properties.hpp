// A scripted property function for the condenser output tests.
//
// scripted::props has the signature of PropsSI, records every query in order and answers from a small
// analytic fluid pair whose properties all depend on the pressure and on the second input, so that a
// query at the wrong pressure, letter or fluid changes the answer.  A test may take over single answers
// through scripted::g_override (return true and set the value).
#pragma once

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "property_library.hpp"
#include "property_query.hpp"

namespace scripted {

inline constexpr const char* kRefrigerant = "R-test";
inline constexpr const char* kSecondary = "Sec-test";

using Query = ::PropertyQuery;

// Refrigerant: saturation line linear in pressure, a 2 K glide across the dome so that the quality of a
// temperature query shows in its answer.
inline double h_l(double P) { return 2.0e5 + 0.05 * P; }
inline double h_v(double P) { return 4.0e5 + 0.02 * P; }
inline double T_q(double P, double q) { return 250.0 + 5e-5 * P + 2.0 * q; }
inline double T_ph(double P, double h) {
    if (h >= h_v(P)) return T_q(P, 1.0) + (h - h_v(P)) / 1000.0;
    if (h <= h_l(P)) return T_q(P, 0.0) - (h_l(P) - h) / 1500.0;
    return T_q(P, (h - h_l(P)) / (h_v(P) - h_l(P)));
}
inline double cp_ph(double P, double h) { return 900.0 + 0.001 * h + 1e-4 * P; }
inline double rho_l(double P) { return 1200.0 - 1e-5 * P; }
inline double rho_v(double P) { return 10.0 + 4e-5 * P; }
inline double mu_l(double) { return 2e-4; }
inline double mu_v(double P) { return 1.2e-5 + 1e-12 * P; }
// Secondary fluid: specific heat at (P, T).
inline double cp_sec(double P, double T) { return 700.0 + T + 1e-3 * P; }

inline double analytic_answer(const Query& q) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (q.name1 != "P") return nan;
    const double P = q.value1, v = q.value2;
    if (q.fluid == kSecondary) return (q.output == "C" && q.name2 == "T") ? cp_sec(P, v) : nan;
    if (q.fluid != kRefrigerant) return nan;
    if (q.name2 == "Q") {
        if (q.output == "T") return T_q(P, v);
        if (v == 0.0 || v == 1.0) {
            const bool vapour = v == 1.0;
            if (q.output == "H") return vapour ? h_v(P) : h_l(P);
            if (q.output == "D") return vapour ? rho_v(P) : rho_l(P);
            if (q.output == "V") return vapour ? mu_v(P) : mu_l(P);
        }
        return nan;
    }
    if (q.name2 == "H") {
        if (q.output == "T") return T_ph(P, v);
        if (q.output == "C") return cp_ph(P, v);
        if (q.output == "Q") return (v - h_l(P)) / (h_v(P) - h_l(P));
    }
    return nan;
}

inline std::vector<Query> g_queries;
inline std::function<bool(const Query&, double&)> g_override;

inline double props(const char* output, const char* name1, double value1, const char* name2, double value2,
                    const char* fluid) {
    Query q{output, name1, value1, name2, value2, fluid};
    g_queries.push_back(q);
    double answer;
    if (g_override && g_override(q, answer)) return answer;
    return analytic_answer(q);
}

inline void reset() {
    g_queries.clear();
    g_override = nullptr;
}

inline constexpr PropsSI_t kProps = &props;

}  // namespace scripted
