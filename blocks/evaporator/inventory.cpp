// Refrigerant mass and internal energy held by the evaporator, and their partials in the states.
#include "evaporator_model.hpp"

namespace evaporator {

Inventory inventory_of(double V, double mode, double L1, double P, const TwoPhaseZone& z1, const SuperheatedZone& z2) {
    Inventory inv;
    if (mode == kFlooded) {
        inv.M = V * z1.rho;
        inv.U = V * (z1.e - P);
        // The L1 and h_out partials stay at their initial zero, because neither state enters the
        // flooded inventory.
        inv.M_x[kP] = V * z1.rho_P;
        inv.M_x[kGamma] = V * z1.rho_gamma;
        inv.U_x[kP] = V * (z1.e_P - 1.0);
        inv.U_x[kGamma] = V * z1.e_gamma;
        return inv;
    }
    const double L2 = 1.0 - L1;
    inv.M = V * (L1 * z1.rho + L2 * z2.rho);
    inv.U = V * (L1 * z1.e + L2 * z2.e - P);
    // Zone 2 loses the length zone 1 gains, hence a difference: with densities 300 and 20 and V =
    // 0.01, raising L1 by 0.1 adds 0.28 kg.
    inv.M_x[kL1] = V * (z1.rho - z2.rho);
    inv.M_x[kP] = V * (L1 * z1.rho_P + L2 * z2.rho_P);
    inv.M_x[kHOut] = V * L2 * z2.rho_h;
    inv.M_x[kGamma] = V * L1 * z1.rho_gamma;
    inv.U_x[kL1] = V * (z1.e - z2.e);
    // The -1 comes from -P in U and has no length weight, since both zones share one pressure.
    inv.U_x[kP] = V * (L1 * z1.e_P + L2 * z2.e_P - 1.0);
    inv.U_x[kHOut] = V * L2 * z2.e_h;
    inv.U_x[kGamma] = V * L1 * z1.e_gamma;
    return inv;
}

Inventory inventory_at(const EvaporatorParams& p, const Fluids& f, double mode, const double x[kNumStates]) {
    const Saturation s = saturation_at(f, x[kP]);
    const TwoPhaseZone z1 = two_phase_zone(s, x[kGamma]);
    // When flooded, inventory_of returns before reading z2, so an empty record saves five property
    // calls.
    const SuperheatedZone z2 = mode == kFlooded ? SuperheatedZone{} : superheated_zone(f, s, x[kHOut]);
    return inventory_of(p.volume, mode, x[kL1], x[kP], z1, z2);
}

}  // namespace evaporator
