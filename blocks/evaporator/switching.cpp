// Switching between two zones (mode 1) and the flooded evaporator (mode 2), and the hand-over that gives
// the new configuration the refrigerant mass and internal energy of the old one.
//
// Two zones become one when the superheated length 1 - L1 has fallen to Lmin; the flooded evaporator
// then starts with L1 = 1 (held) and an outlet quality of 1 - band.  One zone becomes two when its outlet
// enthalpy reaches saturated vapour; the superheated zone reopens at length Lmin + band with the outlet
// enthalpy reached.  In both directions the pressure and the mean void fraction of the new state solve
//   M_new(P, gamma) = M_old,   U_new(P, gamma) = U_old
// by Newton steps on the inventory's partials.  Every comparison is false for a value that is not a
// number, so such a state never switches.
#include <algorithm>
#include <cmath>

#include "evaporator_model.hpp"

namespace evaporator {

double next_mode(const EvaporatorParams& p, const Fluids& f, double mode, const double x[kNumStates]) {
    if (mode == kTwoZones) return 1.0 - x[kL1] <= p.Lmin ? kFlooded : mode;
    if (mode == kFlooded) {
        const double h_v = f.props("H", "P", x[kP], "Q", 1.0, f.refrigerant);
        return x[kHOut] >= h_v ? kTwoZones : mode;
    }
    return mode;
}

namespace {

// Newton steps on (P, gamma) of x until the inventory in `mode` equals (M0, U0); false when they fail.
bool match_inventory(const EvaporatorParams& p, const Fluids& f, double mode, double M0, double U0,
                     double x[kNumStates]) {
    const double U_scale = std::fabs(U0) + 1e5 * M0;
    for (int n = 0; n < 40; ++n) {
        const Inventory inv = inventory_at(p, f, mode, x);
        const double rM = inv.M - M0, rU = inv.U - U0;
        if (!std::isfinite(rM) || !std::isfinite(rU)) return false;
        if (std::fabs(rM) <= 1e-15 * M0 && std::fabs(rU) <= 1e-15 * U_scale) return true;
        const double a = inv.M_x[kP], b = inv.M_x[kGamma], c = inv.U_x[kP], d = inv.U_x[kGamma];
        const double D = a * d - b * c;
        const double dP = (rM * d - b * rU) / D;
        const double dg = (a * rU - c * rM) / D;
        if (!std::isfinite(dP) || !std::isfinite(dg)) return false;
        x[kP] -= dP;
        x[kGamma] -= dg;
        if (std::fabs(dP) <= 1e-14 * x[kP] && std::fabs(dg) <= 1e-15) return true;
    }
    const Inventory inv = inventory_at(p, f, mode, x);
    return std::fabs(inv.M - M0) <= 1e-12 * M0;
}

}  // namespace

double hand_over(const EvaporatorParams& p, const Fluids& f, double from_mode, double to_mode,
                 const double x[kNumStates], double x_new[kNumStates]) {
    std::copy(x, x + kNumStates, x_new);
    if (from_mode == to_mode) return 0.0;
    const Inventory before = inventory_at(p, f, from_mode, x);
    const double V = p.volume;
    double y[kNumStates] = {x[kL1], x[kP], x[kHOut], x[kGamma]};
    const Saturation s = saturation_at(f, x[kP]);
    double other_mass = 0.0;  // what the superheated zone holds at the start of the new state
    if (to_mode == kFlooded) {
        y[kL1] = 1.0;
    } else {
        y[kL1] = 1.0 - (p.Lmin + p.band);
        y[kHOut] = std::max(x[kHOut], s.h_v);
        other_mass = V * (1.0 - y[kL1]) * superheated_zone(f, s, y[kHOut]).rho;
    }
    // Start from the void fraction that holds the mass at the present pressure.
    const double L1 = y[kL1];
    y[kGamma] = (s.rho_l - (before.M - other_mass) / (V * L1)) / (s.rho_l - s.rho_v);
    if (!match_inventory(p, f, to_mode, before.M, before.U, y)) return -1.0;
    if (to_mode == kFlooded) {
        const Saturation s_new = saturation_at(f, y[kP]);
        y[kHOut] = s_new.h_l + (1.0 - p.band) * (s_new.h_v - s_new.h_l);
    }
    const Inventory after = inventory_at(p, f, to_mode, y);
    const double mismatch = std::fabs(after.M - before.M) / before.M;
    if (!(mismatch <= 1e-12) || !(y[kGamma] > 0.0 && y[kGamma] < 1.0)) return -1.0;
    std::copy(y, y + kNumStates, x_new);
    return mismatch;
}

}  // namespace evaporator
