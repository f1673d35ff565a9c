// Thom void fraction of a two-phase refrigerant flow from pressure and vapour quality.
#include <cmath>

#include "twophase.hpp"

double Thom(const char* fluid, PropsSI_t CPPtr, void* lib_handle, double P, double x) {
    (void)lib_handle;
    const double rho_l = CPPtr("D", "P", P, "Q", 0, fluid);
    const double rho_v = CPPtr("D", "P", P, "Q", 1, fluid);
    const double mu_l = CPPtr("V", "P", P, "Q", 0, fluid);
    const double mu_v = CPPtr("V", "P", P, "Q", 1, fluid);

    double S = kThomA * std::pow((1 - x) / x, kThomP);
    S = S * std::pow(rho_v / rho_l, kThomQ);
    S = S * std::pow(mu_l / mu_v, kThomR);
    return 1 / (1 + S);
}
