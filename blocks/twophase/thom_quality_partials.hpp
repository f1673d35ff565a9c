// Quality at a void fraction by the inverse Thom relation, and its partials with respect to the saturated
// densities and viscosities and to the void fraction.  Shared by the two sensitivity functions.
#pragma once

#include <cmath>

#include "twophase.hpp"

struct ThomQualityPartials {
    double X;          // quality at gamma
    double dX_drho_l;
    double dX_drho_v;
    double dX_dmu_l;
    double dX_dmu_v;
    double dX_dgamma;
};

inline ThomQualityPartials thom_quality_partials(double gamma, double rho_l, double rho_v, double mu_l, double mu_v) {
    const double K = std::pow(rho_v / rho_l, kThomQ) * std::pow(mu_l / mu_v, kThomR);
    const double u = (1 - gamma) / (gamma * K);
    const double X = 1 / (1 + u);
    const double W = u * (X * X);
    return {X,
            -kThomQ * W / rho_l,
            kThomQ * W / rho_v,
            kThomR * W / mu_l,
            -kThomR * W / mu_v,
            (X * X) / ((gamma * gamma) * K)};
}
