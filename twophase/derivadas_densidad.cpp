// Sensitivities of the homogeneous mean density of a two-phase zone at a given void fraction: partials
// with respect to the saturated densities and viscosities and to the void fraction.
#include <cmath>

#include "twophase.hpp"

void derivadas_densidad(double result[5], double gamma, double rho_l, double rho_v, double mu_l, double mu_v) {
    // Quality at gamma by the inverse Thom relation, and its partials.
    const double K = std::pow(rho_v / rho_l, kThomQ) * std::pow(mu_l / mu_v, kThomR);
    const double u = (1 - gamma) / (gamma * K);
    const double X = 1 / (1 + u);
    const double W = u * (X * X);
    const double dX_drho_l = -kThomQ * W / rho_l;
    const double dX_drho_v = kThomQ * W / rho_v;
    const double dX_dmu_l = kThomR * W / mu_l;
    const double dX_dmu_v = -kThomR * W / mu_v;
    const double dX_dgamma = (X * X) / ((gamma * gamma) * K);

    // Mean density 1 / (X/rho_v + (1 - X)/rho_l) and its partials.
    const double D = X / rho_v + (1 - X) / rho_l;
    const double rho_mean = 1 / D;
    const double Delta = 1 / rho_v - 1 / rho_l;
    const double minus_rho_mean2 = -(rho_mean * rho_mean);

    result[0] = minus_rho_mean2 * (Delta * dX_drho_l - (1 - X) / (rho_l * rho_l));
    result[1] = minus_rho_mean2 * (Delta * dX_drho_v - X / (rho_v * rho_v));
    result[2] = minus_rho_mean2 * Delta * dX_dmu_l;
    result[3] = minus_rho_mean2 * Delta * dX_dmu_v;
    result[4] = minus_rho_mean2 * Delta * dX_dgamma;
}
