// Orifice flow of an expansion valve (see valve_flow.hpp and README.md for the law and its derivation).

#include "valve_flow.hpp"

#include <cmath>

namespace valve {

double orifice_flow_density(double rho_in, double dP, double dP_linear) {
    if (dP >= dP_linear) return std::sqrt(2.0 * rho_in * dP);
    if (dP > 0.0) {
        const double x = dP / dP_linear;
        return std::sqrt(2.0 * rho_in * dP_linear) * x * (5.0 - x * x) / 4.0;
    }
    if (dP <= 0.0) return 0.0;
    return dP;  // NaN
}

double clamped_opening(double u) {
    if (u < 0.0) return 0.0;
    if (u > 1.0) return 1.0;
    return u;
}

double valve_mass_flow(double Cd_A, double u, double rho_in, double P_in, double P_out, double dP_linear) {
    return Cd_A * clamped_opening(u) * orifice_flow_density(rho_in, P_in - P_out, dP_linear);
}

double area_from_rating(double m_rated, double dP_rated, double rho_rated) {
    return m_rated / std::sqrt(2.0 * rho_rated * dP_rated);
}

}  // namespace valve
