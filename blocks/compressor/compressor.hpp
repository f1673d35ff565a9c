// Compressor block: the suction-pressure solver.
//
// The solver functions evaluate properties through the module-wide CPPtr of this block; the flow law
// they invert and the discharge step are in compressor_relations.hpp.
#pragma once

#include "compressor_relations.hpp"
// Relative residual (m_ref - flow(P_suc)) / m_ref.
double eval_compr_dir_02(const char* fluid, double P_suc, double m_ref, double P_dis, double h_suc, double N_comp,
                         double St, double c);
// Walk in 1000 Pa steps from P0 until the residual reaches or crosses zero; -1 when it does not.
double fcn_busqueda(const char* fluid, double P0, double m_ref, double P_dis, double h_suc, double N_comp, double St,
                    double c);
// Suction pressure at which the compressor delivers m_ref; -1 when the secant stage does not converge.
double secant_method_Pe(const char* fluid, double P0, double m_ref, double P_dis, double h_suc, double N_comp,
                        double St, double c);
