// Two-phase and heat-transfer relations shared by the condenser and the evaporator models.
//
// Vapour quality from pressure and enthalpy, the Thom void fraction and its exact inverse, the analytic
// sensitivities of the void-fraction-weighted mean density and enthalpy of a two-phase zone, and the
// effectiveness-NTU heat flow of one exchanger zone.  Pure functions: no state, no allocation.
#pragma once

#include "property_library.hpp"

// Constants of the Thom correlation in its four-constant form
//   gamma = 1 / (1 + A ((1 - x)/x)^p (rho_v/rho_l)^q (mu_l/mu_v)^r).
inline constexpr double kThomA = 1.0;   // leading coefficient
inline constexpr double kThomP = 1.0;   // exponent on the quality ratio (1 - x)/x
inline constexpr double kThomQ = 0.89;  // exponent on the density ratio rho_v/rho_l
inline constexpr double kThomR = 0.18;  // exponent on the viscosity ratio mu_l/mu_v

// The two-phase relations query the saturation properties at P afresh on every call, as
// (output, "P", P, "Q", 0 or 1, fluid); lib_handle is part of the shared argument pattern and unused.

// Vapour quality at (P, h).  Queries h_l, then h_v; 1 at or above h_v, 0 at or below h_l (0 wins if
// both hold), and only strictly inside the dome a third query of the library's quality at (P, h),
// returned unclamped.  Not-a-number when none of the three cases can be decided (a NaN among P, h and
// the saturation enthalpies).
double titulo_vapor_refrigerante(const char* fluid, PropsSI_t CPPtr, void* lib_handle, double P, double h);

// Thom void fraction at pressure P for quality x.  Queries rho_l, rho_v, mu_l, mu_v in this order.
// Not clamped: x = 0 gives exactly 0, x = 1 exactly 1, and x outside [0, 1] a value outside [0, 1].
double Thom(const char* fluid, PropsSI_t CPPtr, void* lib_handle, double P, double x);

// Quality at pressure P whose Thom void fraction is gamma: the exact inverse of Thom, inside and outside
// [0, 1] (gamma = 0 gives exactly 0, gamma = 1 exactly 1).  Same queries as Thom.
double Thom_inversa(const char* fluid, PropsSI_t CPPtr, void* lib_handle, double P, double gamma);

// The mean density and enthalpy of the two-phase mixture at void fraction gamma are those of a
// homogeneous mixture at the quality X that Thom_inversa gives for gamma:
//   rho_mean = 1 / (X/rho_v + (1 - X)/rho_l),   h_mean = (1 - X) h_l + X h_v.
// The two functions below write their analytic partials; they query nothing and write every element.
// At gamma = 0 the partials meet 0/0 and inf*0 and are returned as evaluated: not-a-number, except the
// enthalpy partials d/d h_l = 1 and d/d h_v = 0.

// Partials of the mean density, in this order: d/d rho_l, d/d rho_v, d/d mu_l, d/d mu_v, d/d gamma.
void derivadas_densidad(double result[5], double gamma, double rho_l, double rho_v, double mu_l, double mu_v);

// Partials of the mean enthalpy, in this order: d/d rho_l, d/d rho_v, d/d mu_l, d/d mu_v, d/d h_l,
// d/d h_v, d/d gamma (d/d h_l + d/d h_v = 1, d/d h_v = X).
void derivadas_entalpia(double result[7], double gamma, double rho_l, double rho_v, double mu_l, double mu_v,
                        double h_l, double h_v);

// Exchanger arrangements recognised by metodo_NTU.
inline constexpr const char* kExchangerCrossflow = "CRO_UNMIX_MIX_1";
inline constexpr const char* kExchangerPlate = "PLATE_1_1_CU_1";

// Heat flow (W) of one zone by the effectiveness-NTU method, positive from the hot stream (T_hot_in)
// to the cold stream (T_cold_in).  UA = alfa * area; C_min and C_max are the smaller and larger of the
// capacity rates m_sec * cp_sec and m_ref * cp_ref, and a C_max of 10^10 W/K or more counts as unbounded
// (capacity ratio 0; the two-phase zone is passed with cp_ref = 10^12 or 10^15 for that).  The type
// text is compared exactly (case-sensitive, whole text): kExchangerPlate uses the counterflow
// effectiveness, with its limit NTU/(1 + NTU) at equal capacity rates; kExchangerCrossflow its own
// relation.  Any other type text gives not-a-number.  A zone with UA = 0 and C_min = 0 (zero length in
// the crossflow arrangement) passes no heat: 0.  C_min = 0 with UA > 0 and C_max > 0 gives 0 as well
// (NTU infinite, effectiveness 1).
double metodo_NTU(const char* type, double area, double alfa, double m_sec, double cp_sec, double m_ref,
                  double cp_ref, double T_hot_in, double T_cold_in);
