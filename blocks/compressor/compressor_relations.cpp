// The flow law and the discharge step of a volumetric compressor (see compressor_relations.hpp), with
// the module-wide property binding of the block they are built into.

#include "compressor_relations.hpp"

#include <cmath>

void* lib_handle = nullptr;
PropsSI_t CPPtr = nullptr;

double eval_compr_dir(const char* fluid, double P_suc, double P_dis, double h_suc, double N_comp, double St, double c) {
    const double rho = CPPtr("D", "P", P_suc, "H", h_suc, fluid);
    const double cv = CPPtr("O", "P", P_suc, "Q", 1.0, fluid);
    const double cp = CPPtr("C", "P", P_suc, "Q", 1.0, fluid);
    return (St - c * St * (std::pow(P_dis / P_suc, cv / cp) - 1.0)) * N_comp / (1.0 / rho);
}

CompressorDischarge compressor_discharge(const char* fluid, double P_suc, double P_dis, double h_suc, double m_ref,
                                         double T_amb, double a, double b, double UA_vsc) {
    // Isentropic discharge state and saturated vapour at the discharge pressure.
    const double s_suc = CPPtr("S", "P", P_suc, "H", h_suc, fluid);
    const double h_is = CPPtr("H", "P", P_dis, "S", s_suc, fluid);
    const double T_dew = CPPtr("T", "P", P_dis, "Q", 1.0, fluid);
    const double h_dew = CPPtr("H", "P", P_dis, "Q", 1.0, fluid);
    const double cp_dew = CPPtr("C", "P", P_dis, "Q", 1.0, fluid);

    // Isentropic discharge temperature, extrapolated from the saturated-vapour point.
    const double T_is = T_dew + (h_is - h_dew) / cp_dew;

    CompressorDischarge d;
    d.W_comp = a + b * m_ref * (h_is - h_suc);
    d.Q_amb = UA_vsc * (T_is - T_amb);
    d.h_dis = h_suc + (d.W_comp - d.Q_amb) / m_ref;
    return d;
}
