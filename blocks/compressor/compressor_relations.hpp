// The relations of a volumetric refrigerant compressor shared by the Compressor and the
// VolumetricCompressor blocks: the flow law and the discharge step.  They evaluate properties through
// the module-wide CPPtr of the block they are built into.
//
//   flow           m = ρ_suc · N · St · (1 − c ((P_dis/P_suc)^(cv/cp) − 1))
//                  (the clearance gas re-expands with cv/cp of saturated vapour at suction)
//   power          W = a + b · m · (h_is − h_suc),  h_is = h(P_dis, s(P_suc, h_suc))
//   heat lost      Q_amb = UA_vsc · (T_is − T_amb),  T_is = T_dew + (h_is − h_dew) / cp_dew at P_dis
//   discharge      h_dis = h_suc + (W − Q_amb) / m
#pragma once

#include "property_library.hpp"

extern void* lib_handle;
extern PropsSI_t CPPtr;

// Mass flow (kg/s) delivered at suction pressure P_suc.
double eval_compr_dir(const char* fluid, double P_suc, double P_dis, double h_suc, double N_comp, double St, double c);

// The compressor's power, its heat to the surroundings and the discharge enthalpy at flow m_ref.
struct CompressorDischarge {
    double W_comp = 0.0;  // W
    double Q_amb = 0.0;   // W, heat lost to the surroundings
    double h_dis = 0.0;   // J/kg
};

CompressorDischarge compressor_discharge(const char* fluid, double P_suc, double P_dis, double h_suc, double m_ref,
                                         double T_amb, double a, double b, double UA_vsc);
