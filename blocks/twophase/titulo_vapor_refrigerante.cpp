// Vapour quality of the refrigerant from pressure and specific enthalpy.
#include <limits>

#include "twophase.hpp"

double titulo_vapor_refrigerante(const char* fluid, PropsSI_t CPPtr, void* lib_handle, double P, double h) {
    (void)lib_handle;
    const double h_l = CPPtr("H", "P", P, "Q", 0, fluid);
    const double h_v = CPPtr("H", "P", P, "Q", 1, fluid);

    // Stays not-a-number when none of the comparisons below can be decided.
    double x = std::numeric_limits<double>::quiet_NaN();
    if (h >= h_v) x = 1.0;
    if (h <= h_l) x = 0.0;  // overrides the superheated reading where both hold
    if (h_l < h && h < h_v) x = CPPtr("Q", "P", P, "H", h, fluid);
    return x;
}
