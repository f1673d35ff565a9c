// A scripted property function for the condenser model functions: records every query in order and
// answers from a smooth analytic refrigerant whose saturation properties are linear in pressure, so that
// boundary pressures and +1 Pa differences show in the answers.  A test may replace single answers
// through g_override (return true and set the value).
#pragma once

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "property_library.hpp"
#include "property_query.hpp"

namespace scripted {

using Query = ::PropertyQuery;

// Saturated states, linear in pressure around 1 MPa.
inline double h_l(double P) { return 256e3 + 0.04 * (P - 1e6); }
inline double h_v(double P) { return 416e3 + 0.01 * (P - 1e6); }
inline double rho_l(double P) { return 1150.0 - 1e-5 * (P - 1e6); }
inline double rho_v(double P) { return 50.0 + 5e-5 * (P - 1e6); }
inline double mu_l(double P) { return 1.6e-4 - 2e-11 * (P - 1e6); }
inline double mu_v(double P) { return 1.2e-5 + 3e-12 * (P - 1e6); }

// Density at (P, h): a linear law in each single-phase region, the homogeneous mixture inside the dome.
inline double density_ph(double P, double h) {
    if (h >= h_v(P)) return rho_v(P) - 1e-4 * (h - h_v(P));
    if (h <= h_l(P)) return rho_l(P) - 2e-3 * (h - h_l(P));
    const double x = (h - h_l(P)) / (h_v(P) - h_l(P));
    return 1.0 / ((1.0 - x) / rho_l(P) + x / rho_v(P));
}

inline double analytic_answer(const Query& q) {
    const double P = q.value1;
    if (q.name2 == "Q" && (q.value2 == 0.0 || q.value2 == 1.0)) {
        const bool vapour = q.value2 == 1.0;
        if (q.output == "H") return vapour ? h_v(P) : h_l(P);
        if (q.output == "D") return vapour ? rho_v(P) : rho_l(P);
        if (q.output == "V") return vapour ? mu_v(P) : mu_l(P);
    }
    if (q.name2 == "H") {
        if (q.output == "Q") return (q.value2 - h_l(P)) / (h_v(P) - h_l(P));
        if (q.output == "D") return density_ph(P, q.value2);
    }
    return std::numeric_limits<double>::quiet_NaN();
}

inline std::vector<Query> g_queries;
inline std::function<bool(const Query&, double&)> g_override;

inline double props(const char* output, const char* name1, double value1, const char* name2, double value2,
                    const char* fluid) {
    const Query q{output, name1, value1, name2, value2, fluid};
    g_queries.push_back(q);
    double answer;
    if (g_override && g_override(q, answer)) return answer;
    return analytic_answer(q);
}

inline void reset() {
    g_queries.clear();
    g_override = nullptr;
}

inline void* const kHandle = reinterpret_cast<void*>(0x5a5a);  // passed through, never used

// The saturation queries that one Thom or Thom_inversa evaluation makes at P.
inline std::vector<Query> thom_queries(double P, const std::string& fluid) {
    return {{"D", "P", P, "Q", 0.0, fluid}, {"D", "P", P, "Q", 1.0, fluid}, {"V", "P", P, "Q", 0.0, fluid},
            {"V", "P", P, "Q", 1.0, fluid}};
}

}  // namespace scripted
