// Subcooled length at which a two-zone condenser reopens its subcooled zone without gaining or losing
// refrigerant.
//
// On the return to three zones the superheated length becomes the fitted one and the void fraction its
// fully condensed value; the liquid the two-phase zone held beyond that becomes the subcooled zone.  The
// length L3' is the one at which the three-zone inventory M(L1_fit, P, h3, L3', gamma_full) equals the
// two-zone inventory of the state x, found by Newton steps from the linear estimate
//   L3' = L3 + [L2 (rho_2(gamma) - rho_2(gamma_full)) + (rho_1 - rho_2)(L1 - L1_fit)] / (rho_3 - rho_2).
// Returns the length (not-a-number when M is), and writes L1_fit and gamma_full into *L1_new and
// *gamma_new.  The fit uses the inflow, as the inventory-keeping output step does.

#include <cmath>

#include "condenser_model.hpp"
#include "twophase.hpp"

double conserving_subcooled_reopening(const double x[kNumStates], const double ref_in[kNumRefrigerantInputs],
                                           const double sec_in[kNumSecondaryInputs], PropsSI_t CPPtr,
                                           void* lib_handle, double* L1_new, double* gamma_new) {
    const double ref3[3] = {ref_in[kMIn], ref_in[kHIn], ref_in[kPIn]};
    const double L1_fit = metodo_ajuste_L1_condens(x, ref3, sec_in, CPPtr, lib_handle, x[kL1]);
    const double x_in = titulo_vapor_refrigerante(refr, CPPtr, lib_handle, ref_in[kPIn], ref_in[kHIn]);
    const double gamma_full = Thom(refr, CPPtr, lib_handle, x[kP], (x_in + 0.0) * 0.5);
    *L1_new = L1_fit;
    *gamma_new = gamma_full;

    const double M_target = condenser_refrigerant_mass(x, ref_in, CPPtr, lib_handle);
    auto mass = [&](double L3) {
        const double z[kNumStates] = {L1_fit, x[kP], x[kH3], L3, gamma_full};
        return condenser_refrigerant_mass(z, ref_in, CPPtr, lib_handle);
    };

    double props[kMode1PropertiesSize];
    evaluacion_propiedades_condensador_modo1(props, x, ref_in, CPPtr, lib_handle);
    const double z_full[kNumStates] = {x[kL1], x[kP], x[kH3], x[kL3], gamma_full};
    double props_full[kMode1PropertiesSize];
    evaluacion_propiedades_condensador_modo1(props_full, z_full, ref_in, CPPtr, lib_handle);
    const double L2 = 1.0 - x[kL1] - x[kL3];
    const double rho_2 = props[M1_rho_2];
    double L3 = x[kL3] + (L2 * (rho_2 - props_full[M1_rho_2]) + (props[M1_rho_1] - rho_2) * (x[kL1] - L1_fit)) /
                             (props[M1_rho_3] - rho_2);

    const double dL = 1e-6;
    for (int n = 0; n < 20; ++n) {
        const double r = mass(L3) - M_target;
        if (!std::isfinite(r)) return std::nan("");
        const double slope = (mass(L3 + dL) - mass(L3 - dL)) / (2.0 * dL);
        const double step = r / slope;
        L3 -= step;
        if (std::fabs(step) <= 1e-12) break;
    }
    return L3;
}
