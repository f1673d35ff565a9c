// Compressor: algebraic refrigerant-compressor block.
//
// From the mass flow the compressor must deliver, the discharge pressure, the suction enthalpy, the
// speed and the ambient temperature, each output step finds the suction pressure at which the
// volumetric-efficiency law (clearance gas re-expanding with cp/cv of saturated suction vapour) delivers
// that flow, then estimates the power from the isentropic enthalpy rise by a linear law and the
// discharge enthalpy from an energy balance with a heat loss to the surroundings.  Outputs: suction
// pressure (-1 when the solver fails), discharge enthalpy, power.  The only value kept between steps is
// the start pressure in RWork slot 0.

#include <cmath>
#include <cstdio>

#include "block_host.hpp"
#include "block_setup.hpp"
#include "compressor.hpp"
#include "compressor_parameters.hpp"

// ---- suction-pressure solver (the flow law and the property binding are in compressor_relations) ---------

double eval_compr_dir_02(const char* fluid, double P_suc, double m_ref, double P_dis, double h_suc, double N_comp,
                         double St, double c) {
    const double flow = eval_compr_dir(fluid, P_suc, P_dis, h_suc, N_comp, St, c);
    return (m_ref - flow) / m_ref;
}

namespace {
constexpr double kSearchStep = 1000.0;   // Pa
constexpr int kSearchStepLimit = 100;    // the step counter may not exceed this
constexpr double kSolverFailure = -1.0;
constexpr double kFallbackFactor = 0.9;  // second secant point when the search fails
constexpr double kFlowTolerance = 1e-6;  // on the relative flow error
constexpr int kSecantIterationLimit = 1000;
}  // namespace

// The walk keeps its direction while the residual approaches zero and reverses when a step moved it
// away or left it unchanged.  The loop conditions are written so that a residual that is not a number
// ends the walk at that pressure.
double fcn_busqueda(const char* fluid, double P0, double m_ref, double P_dis, double h_suc, double N_comp, double St,
                    double c) {
    double r_prev = eval_compr_dir_02(fluid, P0, m_ref, P_dis, h_suc, N_comp, St, c);
    double d = 1.0;
    double P = P0 + d * kSearchStep;
    double r_cur = eval_compr_dir_02(fluid, P, m_ref, P_dis, h_suc, N_comp, St, c);
    int n = 1;
    bool failed = false;

    if (r_prev < 0.0) {
        do {
            n = n + 1;
            if (!(r_cur > r_prev)) d = -d;
            r_prev = r_cur;
            P = P + d * kSearchStep;
            r_cur = eval_compr_dir_02(fluid, P, m_ref, P_dis, h_suc, N_comp, St, c);
            if (n > kSearchStepLimit) failed = true;
        } while (r_cur < 0.0 && !failed);
    } else {
        do {
            n = n + 1;
            if (!(r_cur < r_prev)) d = -d;
            r_prev = r_cur;
            P = P + d * kSearchStep;
            r_cur = eval_compr_dir_02(fluid, P, m_ref, P_dis, h_suc, N_comp, St, c);
            if (n > kSearchStepLimit) failed = true;
        } while (r_cur > 0.0 && !failed);
    }

    return failed ? kSolverFailure : P;
}

// Secant iteration on the flow from P0 and the end of the search.  Both points' flows are evaluated
// afresh every iteration.  The failure flag of the last iteration is raised before the convergence test,
// and a relative error that is not a number ends the loop.
double secant_method_Pe(const char* fluid, double P0, double m_ref, double P_dis, double h_suc, double N_comp,
                        double St, double c) {
    double Pa = P0;
    double Pb = fcn_busqueda(fluid, P0, m_ref, P_dis, h_suc, N_comp, St, c);
    if (Pb == kSolverFailure) Pb = kFallbackFactor * P0;

    int i = 0;
    bool failed = false;
    double Pn = 0.0;
    double e = 0.0;
    do {
        i = i + 1;
        const double ma = eval_compr_dir(fluid, Pa, P_dis, h_suc, N_comp, St, c);
        const double mb = eval_compr_dir(fluid, Pb, P_dis, h_suc, N_comp, St, c);
        Pn = Pa - (ma - m_ref) * (Pa - Pb) / (ma - mb);
        const double mn = eval_compr_dir(fluid, Pn, P_dis, h_suc, N_comp, St, c);
        e = (m_ref - mn) / m_ref;
        if (mn > m_ref) {
            Pa = Pn;
        } else {
            Pb = Pn;
        }
        if (i == kSecantIterationLimit) failed = true;
    } while (std::fabs(e) >= kFlowTolerance && !failed);

    return failed ? kSolverFailure : Pn;
}

// ---- dialog parameters ----------------------------------------------------------------------------------------

// Message handed to the host when the block cannot go on; it must outlive the callback.
static char error_message[512];

namespace {

using namespace compressor_params;

constexpr int kNumParams = 3;
constexpr int kParamStartPressure = 2;

enum InputIndex { kN_comp = 0, kP_dis = 1, kM_ref = 2, kH_suc = 3, kT_amb = 4, kNumInputs = 5 };
enum OutputIndex { kP_suc = 0, kH_dis = 1, kW_comp = 2, kNumOutputs = 3 };

}  // namespace

// ---- declarations --------------------------------------------------------------------------------------------

static void mdlInitializeSizes(SimStruct* S) {
    if (!declare_algebraic_ports(S, kNumParams, kNumInputs, kNumOutputs)) return;
    ssSetNumRWork(S, 1);
}

static void mdlInitializeSampleTimes(SimStruct* S) { set_continuous_sample_time(S); }

// ---- start: the property library ------------------------------------------------------------------------------

#define MDL_START
static void mdlStart(SimStruct* S) {
    DialogFields fields(S, "Compressor", error_message);
    open_block_property_library(fields, &lib_handle, &CPPtr);
}

// ---- initial conditions ------------------------------------------------------------------------------------------

#define MDL_INITIALIZE_CONDITIONS
static void mdlInitializeConditions(SimStruct* S) {
    // The compressor data and the refrigerant name are read again at every output step; checking them
    // here as well stops a model with a bad parameter before the run starts.
    DialogFields fields(S, "Compressor", error_message);
    CompressorData data;
    char fluid[kNameLength];
    if (!check_compressor_parameters(fields, lib_handle, CPPtr, &data, fluid)) return;

    double P0 = 0.0;
    if (!fields.number_param(kParamStartPressure, "start value of the suction pressure", &P0)) return;
    ssGetRWork(S)[0] = P0;
}

// ---- output step -----------------------------------------------------------------------------------------------

static void mdlOutputs(SimStruct* S, int_T tid) {
    (void)tid;

    // 1. Inputs.
    InputRealPtrsType u = ssGetInputPortRealSignalPtrs(S, 0);
    const double N_comp = *u[kN_comp];
    const double P_dis = *u[kP_dis];
    const double m_ref = *u[kM_ref];
    const double h_suc = *u[kH_suc];
    const double T_amb = *u[kT_amb];

    // 2. Compressor data and refrigerant name, read afresh (the name was checked when the block initialised).
    DialogFields fields(S, "Compressor", error_message);
    CompressorData data;
    char fluid[kNameLength];
    if (!read_compressor_parameters(fields, &data, fluid)) return;

    // 3. Suction pressure, always from the start value.
    const double P_suc = secant_method_Pe(fluid, ssGetRWork(S)[0], m_ref, P_dis, h_suc, N_comp, data.St, data.c);

    // 4. Power, heat to the surroundings and discharge enthalpy from the isentropic discharge state.
    const CompressorDischarge d = compressor_discharge(fluid, P_suc, P_dis, h_suc, m_ref, T_amb, data.a, data.b, data.UA_vsc);

    // 5. Outputs.
    real_T* y = ssGetOutputPortRealSignal(S, 0);
    y[kP_suc] = P_suc;
    y[kH_dis] = d.h_dis;
    y[kW_comp] = d.W_comp;
}

// ---- termination -------------------------------------------------------------------------------------------------

static void mdlTerminate(SimStruct* S) {
    (void)S;
    close_property_library(lib_handle);
}

#include "sfunction_entry.hpp"
