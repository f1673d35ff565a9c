// A scripted stand-in for the property function: answers saturation queries from a fixed table,
// the quality query from a scripted value, and records every call in order.
#pragma once

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "property_query.hpp"
#include "twophase.hpp"

struct SaturationScript {
    double h_l = 2.5e5;
    double h_v = 4.2e5;
    double rho_l = 1100.0;
    double rho_v = 60.0;
    double mu_l = 2e-4;
    double mu_v = 1.3e-5;
    double quality = 0.37;  // answer to ("Q", "P", P, "H", h)
};

inline SaturationScript g_script;
inline std::vector<PropertyQuery> g_queries;

inline double scripted_props(const char* output, const char* name1, double value1, const char* name2, double value2,
                             const char* fluid) {
    g_queries.push_back({output, name1, value1, name2, value2, fluid});
    const std::string out = output;
    const std::string in2 = name2;
    if (in2 == "Q" && (value2 == 0 || value2 == 1)) {
        const bool vapour = value2 == 1;
        if (out == "H") return vapour ? g_script.h_v : g_script.h_l;
        if (out == "D") return vapour ? g_script.rho_v : g_script.rho_l;
        if (out == "V") return vapour ? g_script.mu_v : g_script.mu_l;
    }
    if (out == "Q" && in2 == "H") return g_script.quality;
    return std::numeric_limits<double>::quiet_NaN();
}

inline void reset_script(const SaturationScript& script = {}) {
    g_script = script;
    g_queries.clear();
}

inline const char* const kFluid = "R134a";
inline void* const kNoHandle = nullptr;

// The four saturation queries of the Thom relations, in their order.
inline std::vector<PropertyQuery> thom_queries(double P) {
    return {{"D", "P", P, "Q", 0, kFluid}, {"D", "P", P, "Q", 1, kFluid}, {"V", "P", P, "Q", 0, kFluid},
            {"V", "P", P, "Q", 1, kFluid}};
}
