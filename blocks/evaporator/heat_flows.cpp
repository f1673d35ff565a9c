// Zone heat flows of the evaporator by the effectiveness-NTU method, and the secondary temperatures.
//
//   "CRO_UNMIX_MIX_1"  each zone receives the share m_sec * L of the secondary flow at T_sec_in; the
//                      outlet is the length-weighted mixture of the shares.
//   "PLATE_1_1_CU_1"   the whole secondary flow passes the zones in turn against the refrigerant: the
//                      superheated zone (the refrigerant's outlet end) first, the two-phase zone last.
// The boiling refrigerant of zone 1 has an unbounded capacity rate whatever its flow (it takes heat at
// T_sat even when it stands still); zone 2 carries the outlet flow m_2 at its mean specific heat.  Heat
// flows are positive from the secondary fluid into the refrigerant.  Sensible heat only: moisture that
// would condense or freeze on an air coil is not modelled.
#include <cstring>

#include "evaporator_model.hpp"
#include "twophase.hpp"

namespace evaporator {

namespace {
constexpr double kUnboundedCp = 1e12;  // J/(kg K) with a unit flow: capacity ratio 0 in metodo_NTU

// Temperature of a secondary stream of capacity C after giving Q; a stream with no capacity stays put.
double cooled(double T_in, double Q, double C) { return C > 0.0 ? T_in - Q / C : T_in; }
}  // namespace

HeatFlows heat_flows(const EvaporatorParams& p, const Fluids& f, double L1, double T_sat, double m_2, double cp_2,
                     const double sec_in[kNumSecondaryInputs]) {
    const double T_sec_in = sec_in[kTSecIn];
    const double m_sec = sec_in[kMSec];
    const char* type = p.tipo_intercambiador;
    const double A = p.area;
    const double L2 = 1.0 - L1;
    HeatFlows h;
    h.cp_sec = f.props("C", "P", sec_in[kPSec], "T", T_sec_in, f.secondary);
    if (std::strcmp(type, kExchangerPlate) == 0) {
        h.Q2 = metodo_NTU(type, A * L2, p.alfa2, m_sec, h.cp_sec, m_2, cp_2, T_sec_in, T_sat);
        h.T_sec_2 = cooled(T_sec_in, h.Q2, m_sec * h.cp_sec);
        h.Q1 = metodo_NTU(type, A * L1, p.alfa1, m_sec, h.cp_sec, 1.0, kUnboundedCp, h.T_sec_2, T_sat);
        h.T_sec_1 = cooled(h.T_sec_2, h.Q1, m_sec * h.cp_sec);
        h.T_sec_out = h.T_sec_1;
    } else {
        h.Q1 = metodo_NTU(type, A * L1, p.alfa1, m_sec * L1, h.cp_sec, 1.0, kUnboundedCp, T_sec_in, T_sat);
        h.T_sec_1 = cooled(T_sec_in, h.Q1, m_sec * L1 * h.cp_sec);
        h.Q2 = metodo_NTU(type, A * L2, p.alfa2, m_sec * L2, h.cp_sec, m_2, cp_2, T_sec_in, T_sat);
        h.T_sec_2 = cooled(T_sec_in, h.Q2, m_sec * L2 * h.cp_sec);
        h.T_sec_out = L1 * h.T_sec_1 + L2 * h.T_sec_2;
    }
    return h;
}

}  // namespace evaporator
