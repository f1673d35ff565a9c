// Vapour quality of a two-phase refrigerant flow from pressure and void fraction (inverse Thom relation).
#include <cmath>

#include "twophase.hpp"

double Thom_inversa(const char* fluid, PropsSI_t CPPtr, void* lib_handle, double P, double gamma) {
    (void)lib_handle;
    const double rho_l = CPPtr("D", "P", P, "Q", 0, fluid);
    const double rho_v = CPPtr("D", "P", P, "Q", 1, fluid);
    const double mu_l = CPPtr("V", "P", P, "Q", 0, fluid);
    const double mu_v = CPPtr("V", "P", P, "Q", 1, fluid);

    const double Y = gamma * kThomA * std::pow(rho_v / rho_l, kThomQ) * std::pow(mu_l / mu_v, kThomR);
    return 1 / (1 + std::pow((1 - gamma) / Y, 1 / kThomP));
}
