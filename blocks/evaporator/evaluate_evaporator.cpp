// The evaporator at one state and input: zone properties, inventory, heat flows and outlet condition.
#include "evaporator_model.hpp"
#include "twophase.hpp"

namespace evaporator {

Evaluation evaluate_evaporator(const EvaporatorParams& p, const Fluids& f, double mode, const double x[kNumStates],
                               const double ref_in[kNumRefrigerantInputs], const double sec_in[kNumSecondaryInputs]) {
    Evaluation ev;
    const double P = x[kP];
    const double h_out = x[kHOut];
    const double gamma = x[kGamma];
    const bool flooded = mode == kFlooded;
    ev.sat = saturation_at(f, P);
    ev.L1 = flooded ? 1.0 : x[kL1];
    ev.z1 = two_phase_zone(ev.sat, gamma);
    if (!flooded) ev.z2 = superheated_zone(f, ev.sat, h_out);
    ev.inv = inventory_of(p.volume, mode, ev.L1, P, ev.z1, ev.z2);

    ev.x_in = titulo_vapor_refrigerante(f.refrigerant, f.props, nullptr, P, ref_in[kHIn]);
    ev.K = thom_slip_factor(ev.sat);
    const double latent = ev.sat.h_v - ev.sat.h_l;
    if (flooded) {
        // The outlet quality whose Thom mean equals the zone's void fraction; the homogeneous-mean guess
        // 2 X(gamma) - x_in starts the search.
        const double seed = 2.0 * Thom_inversa(f.refrigerant, f.props, nullptr, P, gamma) - ev.x_in;
        const double x_b = outlet_quality_for_mean(ev.K, ev.x_in, gamma, seed);
        ev.h_out_target = ev.sat.h_l + x_b * latent;
        ev.gamma_target = thom_mean_void_fraction(ev.K, ev.x_in, (h_out - ev.sat.h_l) / latent);
        ev.T_out = ev.sat.T_sat;
        ev.q = heat_flows(p, f, 1.0, ev.sat.T_sat, 0.0, 0.0, sec_in);
    } else {
        ev.gamma_target = thom_mean_void_fraction(ev.K, ev.x_in, 1.0);
        ev.h_out_target = h_out;
        ev.T_out = f.props("T", "P", P, "H", h_out, f.refrigerant);
        ev.q = heat_flows(p, f, ev.L1, ev.sat.T_sat, ref_in[kMOut], ev.z2.cp, sec_in);
    }
    return ev;
}

}  // namespace evaporator
