// Fit of the superheated-zone length in the three-zone configuration.
//
// The length L is sought at which the heat that zone 1 passes to the secondary fluid by the
// effectiveness-NTU relation equals the heat the refrigerant gives up while it cools from its inlet
// enthalpy to saturated vapour at the pressure of the zone's end.  Method of false position between the
// upper point (starting at the state L1) and the lower point (starting at 0.01), with the target and the
// zone's specific heat re-evaluated at the upper point on every iteration.  Zone 1 always receives the
// share m_sec * L of the secondary flow at the secondary inlet temperature, whatever the arrangement.
// The residual is tested in single precision; after 1000 iterations the fit gives up and returns -1.0.

#include <cmath>

#include "condenser_model.hpp"
#include "twophase.hpp"

namespace {
constexpr int kMaxIterations = 1000;
}

double metodo_ajuste_L1_condens(const double x[kNumStates], const double ref_in3[3],
                                const double sec_in[kNumSecondaryInputs], PropsSI_t CPPtr, void* lib_handle,
                                double L0) {
    (void)lib_handle;  // travels with the property function; only the function is called
    const double P = x[kP];
    const double m = ref_in3[kMMean3];
    const double h_in = ref_in3[kHIn3];
    const double P_in = ref_in3[kPIn3];
    const double T_sec_in = sec_in[kTSecIn];
    const double m_sec = sec_in[kMSec];
    const double P_sec = sec_in[kPSec];
    const char* tipo = CondAire.tipo_intercambiador;
    const double A = CondAire.A_tubos;
    const double alfa1 = CondAire.alfa1;
    const double tolerance = std::pow(10.0, -6.0);

    const double P_out = 2.0 * P - P_in;
    const double T_in = CPPtr("T", "P", P_in, "H", h_in, refr);
    const double cp_s = CPPtr("C", "P", P_sec, "T", T_sec_in, secflux);

    double L_hi = L0;
    double L_lo = 0.01;
    double L_new = L0;
    int n = 0;
    bool failed = false;
    float r = 0.0f;
    do {
        n = n + 1;
        const double P_12 = P_in - L_hi * (P_in - P_out);
        const double h_g = CPPtr("H", "P", P_12, "Q", 1.0, refr);
        const double Q_t = m * (h_in - h_g);
        const double cp_1 = CPPtr("C", "P", 0.5 * (P_12 + P_in), "H", 0.5 * (h_g + h_in), refr);

        // Heat that zone 1 of length L passes to its share of the secondary flow.
        auto zone_heat = [&](double L) {
            return metodo_NTU(tipo, A * L, alfa1, m_sec * L, cp_s, m, cp_1, T_in, T_sec_in);
        };
        const double Q_lo = zone_heat(L_lo);
        const double Q_hi = zone_heat(L_hi);
        L_new = L_hi - (Q_hi - Q_t) * (L_hi - L_lo) / (Q_hi - Q_lo);
        const double Q_new = zone_heat(L_new);
        r = static_cast<float>(std::fabs((Q_t - Q_new) / Q_new));

        if (Q_new > Q_t) {
            L_hi = L_new;
        } else {
            L_lo = L_new;
        }
        if (n == kMaxIterations) failed = true;
        // Goes on while the residual is at or above the tolerance; a not-a-number residual ends the fit.
    } while (static_cast<double>(r) >= tolerance && !failed);

    return failed ? -1.0 : L_new;
}
