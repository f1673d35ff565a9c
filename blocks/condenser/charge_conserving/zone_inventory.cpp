// The zones of the charge-conserving condenser on its six states (L1, P, h3, L3, gamma, h1).
//
// The pressure falls linearly from P_in to P_out = 2 P - P_in (flat with the inlet at the mean
// pressure); the zone boundaries read it off that line as the default equations do.  Zone 1 holds
// superheated vapour at its mean pressure and the state h1, zone 3 liquid at its mean pressure and h3.
// The two-phase zone is the homogeneous mixture of the saturated liquid at the 2/3 boundary and the
// saturated vapour at the 1/2 boundary at the quality whose Thom void fraction is gamma: in three zones
// the zone condenses completely, from quality 1 to 0, and its mean quality is 1/2 (gamma its Thom value
// at P, reported only); in two zones gamma is the state.  The held liquid of the closed subcooled zone
// (two zones) is saturated liquid at the 2/3 boundary: its mass is smooth in the states, where liquid at
// the relaxing h3 would change its density abruptly whenever h3 crossed saturation.  Nothing here reads
// an input other than P_in.

#include "condenser_model.hpp"
#include "twophase.hpp"
#include "zone_properties.hpp"

namespace {
constexpr double kFullCondensationQuality = 0.5;  // mean quality of a zone from saturated vapour to liquid
}

double conserving_full_void_fraction(double P, PropsSI_t CPPtr, void* lib_handle) {
    return Thom(refr, CPPtr, lib_handle, P, kFullCondensationQuality);
}

void conserving_zones(const double x[kNumConservingStates], double mode, double P_in, PropsSI_t CPPtr,
                      void* lib_handle, ConservingZones* z) {
    const double P = x[kP];
    const double L1 = x[kL1];
    const double L3 = x[kL3];
    const BoundaryPressures p = boundary_pressures(P, P_in, L1, L3);

    const double rho_l = CPPtr("D", "P", p.P_23, "Q", 0.0, refr);
    const double rho_v = CPPtr("D", "P", p.P_12, "Q", 1.0, refr);
    z->h_l = CPPtr("H", "P", p.P_23, "Q", 0.0, refr);
    z->h_v = CPPtr("H", "P", p.P_12, "Q", 1.0, refr);

    double x_2 = kFullCondensationQuality;
    if (mode == 2.0) {
        z->gamma = x[kGamma];
        x_2 = Thom_inversa(refr, CPPtr, lib_handle, P, z->gamma);
    } else {
        z->gamma = conserving_full_void_fraction(P, CPPtr, lib_handle);
    }

    z->L[0] = L1;
    z->L[1] = 1.0 - L1 - L3;
    z->L[2] = L3;
    z->P[0] = 0.5 * (P_in + p.P_12);
    z->P[1] = 0.5 * (p.P_12 + p.P_23);
    z->P[2] = 0.5 * (p.P_23 + p.P_out);
    z->h[0] = x[kH1];
    z->h[1] = (1.0 - x_2) * z->h_l + x_2 * z->h_v;
    z->h[2] = mode == 2.0 ? z->h_l : x[kH3];
    z->rho[0] = CPPtr("D", "P", z->P[0], "H", z->h[0], refr);
    z->rho[1] = 1.0 / ((1.0 - x_2) / rho_l + x_2 / rho_v);
    z->rho[2] = mode == 2.0 ? rho_l : CPPtr("D", "P", z->P[2], "H", z->h[2], refr);

    const double V = CondAire.V_tubos;
    for (int i = 0; i < 3; ++i) {
        z->M[i] = V * z->L[i] * z->rho[i];
        z->H[i] = z->M[i] * z->h[i];
    }
}

double conserving_mass(const double x[kNumConservingStates], double mode, double P_in, PropsSI_t CPPtr,
                       void* lib_handle) {
    ConservingZones z;
    conserving_zones(x, mode, P_in, CPPtr, lib_handle, &z);
    return z.M[0] + z.M[1] + z.M[2];
}
