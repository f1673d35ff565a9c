// Two-phase and heat-transfer relations of the condenser model.
//
// Vapour quality from pressure and enthalpy, the Thom void fraction and its exact inverse, the analytic
// sensitivities of the void-fraction-weighted mean density and enthalpy of a two-phase zone, and the
// effectiveness-NTU heat flow of one exchanger zone.  Pure functions: no state, no allocation.
#pragma once

#include "property_library.hpp"

// Vapour quality at (P, h): 1 at or above the saturated-vapour enthalpy, 0 at or below the
// saturated-liquid enthalpy, the library's quality strictly inside the dome; not-a-number when a
// comparison cannot be decided.
double titulo_vapor_refrigerante(const char* fluid, PropsSI_t CPPtr, void* lib_handle, double P, double h);

// Thom void fraction at pressure P for quality x.
double Thom(const char* fluid, PropsSI_t CPPtr, void* lib_handle, double P, double x);

// Quality at pressure P whose Thom void fraction is gamma (exact inverse of Thom).
double Thom_inversa(const char* fluid, PropsSI_t CPPtr, void* lib_handle, double P, double gamma);

// Partials of the mean density of the two-phase mixture at void fraction gamma, in this order:
// d/d rho_l, d/d rho_v, d/d mu_l, d/d mu_v, d/d gamma.
void derivadas_densidad(double result[5], double gamma, double rho_l, double rho_v, double mu_l, double mu_v);

// Partials of the mean enthalpy of the two-phase mixture at void fraction gamma, in this order:
// d/d rho_l, d/d rho_v, d/d mu_l, d/d mu_v, d/d h_l, d/d h_v, d/d gamma.
void derivadas_entalpia(double result[7], double gamma, double rho_l, double rho_v, double mu_l, double mu_v,
                        double h_l, double h_v);

// Exchanger arrangements recognised by metodo_NTU.
inline constexpr const char* kExchangerCrossflow = "CRO_UNMIX_MIX_1";
inline constexpr const char* kExchangerPlate = "PLATE_1_1_CU_1";

// Heat flow (W) of one zone by the effectiveness-NTU method, positive from the hot stream (T_hot_in)
// to the cold stream (T_cold_in).
double metodo_NTU(const char* type, double area, double alfa, double m_sec, double cp_sec, double m_ref,
                  double cp_ref, double T_hot_in, double T_cold_in);
