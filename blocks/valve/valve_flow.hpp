// Orifice flow of an expansion valve: the mass flow through an opening of effective area Cd_A·u driven
// by the pressure difference across it, and the rated data it follows from.  Plain functions on doubles;
// the density comes from the caller.  The derivation is in README.md.
#pragma once

namespace valve {

// The orifice law per unit effective area, g(ΔP) in kg/(s·m²):
//   g = sqrt(2 ρ ΔP)                              for ΔP ≥ ΔP_lin
//   g = sqrt(2 ρ ΔP_lin) · x (5 − x²) / 4,  x = ΔP / ΔP_lin   for 0 ≤ ΔP < ΔP_lin
//   g = 0                                         for ΔP < 0 (no reverse flow)
// Continuous with a continuous derivative at ΔP_lin, linear at ΔP = 0 with slope (5/4) sqrt(2 ρ / ΔP_lin).
double orifice_flow_density(double rho_in, double dP, double dP_linear);

// The opening used: u clamped to [0, 1].  A NaN stays NaN, so that a bad input is seen downstream.
double clamped_opening(double u);

// m = Cd_A · clamped(u) · g(ΔP), ΔP = P_in − P_out.
double valve_mass_flow(double Cd_A, double u, double rho_in, double P_in, double P_out, double dP_linear);

// The effective area that passes m_rated at full opening with ΔP_rated over it at inlet density
// rho_rated (ΔP_rated above the linear band): Cd_A = m_rated / sqrt(2 rho_rated ΔP_rated).
double area_from_rating(double m_rated, double dP_rated, double rho_rated);

}  // namespace valve
