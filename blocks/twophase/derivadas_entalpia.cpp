// Sensitivities of the quality-weighted mean enthalpy of a two-phase zone at a given void fraction:
// partials with respect to the saturated densities, viscosities and enthalpies and to the void fraction.
#include "thom_quality_partials.hpp"
#include "twophase.hpp"

void derivadas_entalpia(double result[7], double gamma, double rho_l, double rho_v, double mu_l, double mu_v,
                        double h_l, double h_v) {
    const ThomQualityPartials q = thom_quality_partials(gamma, rho_l, rho_v, mu_l, mu_v);

    // Mean enthalpy (1 - X) h_l + X h_v and its partials.
    const double latent = h_v - h_l;
    result[0] = latent * q.dX_drho_l;
    result[1] = latent * q.dX_drho_v;
    result[2] = latent * q.dX_dmu_l;
    result[3] = latent * q.dX_dmu_v;
    result[4] = 1 - q.X;
    result[5] = q.X;
    result[6] = latent * q.dX_dgamma;
}
