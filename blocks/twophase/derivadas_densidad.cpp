// Sensitivities of the homogeneous mean density of a two-phase zone at a given void fraction: partials
// with respect to the saturated densities and viscosities and to the void fraction.
#include "thom_quality_partials.hpp"
#include "twophase.hpp"

void derivadas_densidad(double result[5], double gamma, double rho_l, double rho_v, double mu_l, double mu_v) {
    const ThomQualityPartials q = thom_quality_partials(gamma, rho_l, rho_v, mu_l, mu_v);
    const double X = q.X;

    // Mean density 1 / (X/rho_v + (1 - X)/rho_l) and its partials.
    const double D = X / rho_v + (1 - X) / rho_l;
    const double rho_mean = 1 / D;
    const double Delta = 1 / rho_v - 1 / rho_l;
    const double minus_rho_mean2 = -(rho_mean * rho_mean);

    result[0] = minus_rho_mean2 * (Delta * q.dX_drho_l - (1 - X) / (rho_l * rho_l));
    result[1] = minus_rho_mean2 * (Delta * q.dX_drho_v - X / (rho_v * rho_v));
    result[2] = minus_rho_mean2 * Delta * q.dX_dmu_l;
    result[3] = minus_rho_mean2 * Delta * q.dX_dmu_v;
    result[4] = minus_rho_mean2 * Delta * q.dX_dgamma;
}
