// Sensitivities of the quality-weighted mean enthalpy of a two-phase zone at a given void fraction:
// partials with respect to the saturated densities, viscosities and enthalpies and to the void fraction.
#include <cmath>

#include "twophase.hpp"

void derivadas_entalpia(double result[7], double gamma, double rho_l, double rho_v, double mu_l, double mu_v,
                        double h_l, double h_v) {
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

    // Mean enthalpy (1 - X) h_l + X h_v and its partials.
    const double latent = h_v - h_l;
    result[0] = latent * dX_drho_l;
    result[1] = latent * dX_drho_v;
    result[2] = latent * dX_dmu_l;
    result[3] = latent * dX_dmu_v;
    result[4] = 1 - X;
    result[5] = X;
    result[6] = latent * dX_dgamma;
}
