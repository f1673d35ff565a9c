// Heat flow of one exchanger zone by the effectiveness-NTU method, for the plate (counterflow) and the
// crossflow arrangements of the condenser.
#include <cmath>
#include <cstring>
#include <limits>

#include "twophase.hpp"

double metodo_NTU(const char* type, double area, double alfa, double m_sec, double cp_sec, double m_ref,
                  double cp_ref, double T_hot_in, double T_cold_in) {
    const double e = std::exp(1.0);
    // Capacity rates at or above this count as unbounded (a condensing or evaporating stream).
    const double unbounded_capacity = std::pow(10.0, 10.0);

    const double UA = alfa * area;
    const double C_sec = m_sec * cp_sec;
    const double C_ref = m_ref * cp_ref;

    double C_min;
    double C_max;
    if (C_ref > C_sec) {
        C_min = C_sec;
        C_max = C_ref;
    } else {
        C_min = C_ref;
        C_max = C_sec;
    }

    double Cr;
    if (C_max < unbounded_capacity) {
        Cr = C_min / C_max;
    } else {
        Cr = 0.0;
    }

    // A zone with no area and no flow on its smaller side passes no heat (NTU would be 0/0).
    if (UA == 0.0 && C_min == 0.0) return 0.0;

    const double NTU = UA / C_min;

    double eps;
    if (std::strcmp(type, kExchangerPlate) == 0) {
        if (Cr == 0.0) {
            eps = 1 - 1 / std::pow(e, NTU);
        } else if (Cr == 1.0) {
            // Equal capacity rates: the limit of the counterflow relation as Cr -> 1.
            eps = NTU / (1 + NTU);
        } else {
            const double growth = std::pow(e, NTU * (1 - Cr));
            // A very large NTU overflows the exponential (inf/inf); the effectiveness has reached 1.
            eps = std::isinf(growth) ? 1.0 : (growth - 1) / (growth - Cr);
        }
    } else if (std::strcmp(type, kExchangerCrossflow) == 0) {
        if (Cr == 0.0) {
            eps = 1 - 1 / std::pow(e, NTU);
        } else {
            const double a = 1 - std::pow(e, -NTU * Cr / 4);
            const double b = 1 - a / 2;
            const double S = (a / 2) * (b + a * a / 4) + a * b * (1 - (2 * a / Cr) * b) * std::pow(e, 2 * a / Cr) +
                             b * b * b * std::pow(e, 4 * a / Cr);
            // Only a very large NTU overflows the exponentials (inf - inf); the effectiveness is then 1.
            eps = std::isfinite(S) ? 1 - 1 / S : 1.0;
        }
    } else {
        return std::numeric_limits<double>::quiet_NaN();
    }

    return eps * C_min * (T_hot_in - T_cold_in);
}
