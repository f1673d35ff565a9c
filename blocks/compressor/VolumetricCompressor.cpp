// VolumetricCompressor: the refrigerant compressor run forward, from both pressures to the flow.
//
// From the speed, the suction and discharge pressures, the suction enthalpy and the ambient temperature,
// each output step gives the mass flow of the volumetric-efficiency law with clearance re-expansion and,
// at that flow, the power, the heat lost to the surroundings and the discharge enthalpy: the Compressor's
// relations (compressor_relations.hpp), without its suction-pressure search.  The energy balance closes
// by construction: m (h_dis − h_suc) = W_comp − Q_amb.
//
// Dialog parameters, as the Compressor's first two: 0 the compressor data {a, b, c, St, UA_vsc}, 1 the
// refrigerant name.  Inputs (one port): N_comp, P_suc, P_dis, h_suc, T_amb.  Outputs (one port):
// m_ref, h_dis, W_comp, Q_amb.  No states.

#include "block_host.hpp"
#include "block_setup.hpp"
#include "compressor_parameters.hpp"
#include "compressor_relations.hpp"

namespace {

using namespace compressor_params;

// Message handed to the host when the block cannot go on; it must outlive the callback.
char error_message[512];

constexpr int kNumParams = 2;

enum InputIndex { kN_comp = 0, kP_suc = 1, kP_dis = 2, kH_suc = 3, kT_amb = 4, kNumInputs = 5 };
enum OutputIndex { kM_ref = 0, kH_dis = 1, kW_comp = 2, kQ_amb = 3, kNumOutputs = 4 };

DialogFields fields_of(SimStruct* S) { return DialogFields(S, "VolumetricCompressor", error_message); }

}  // namespace

static void mdlInitializeSizes(SimStruct* S) { declare_algebraic_ports(S, kNumParams, kNumInputs, kNumOutputs); }

static void mdlInitializeSampleTimes(SimStruct* S) { set_continuous_sample_time(S); }

#define MDL_START
static void mdlStart(SimStruct* S) {
    DialogFields fields = fields_of(S);
    open_block_property_library(fields, &lib_handle, &CPPtr);
}

// Checks the parameters before the run starts; the output step reads them again, as they may change.
#define MDL_INITIALIZE_CONDITIONS
static void mdlInitializeConditions(SimStruct* S) {
    DialogFields fields = fields_of(S);
    CompressorData data;
    char fluid[kNameLength];
    check_compressor_parameters(fields, lib_handle, CPPtr, &data, fluid);
}

static void mdlOutputs(SimStruct* S, int_T tid) {
    (void)tid;
    InputRealPtrsType u = ssGetInputPortRealSignalPtrs(S, 0);
    const double N_comp = *u[kN_comp];
    const double P_suc = *u[kP_suc];
    const double P_dis = *u[kP_dis];
    const double h_suc = *u[kH_suc];
    const double T_amb = *u[kT_amb];

    DialogFields fields = fields_of(S);
    CompressorData data;
    char fluid[kNameLength];
    if (!read_compressor_parameters(fields, &data, fluid)) return;

    const double m_ref = eval_compr_dir(fluid, P_suc, P_dis, h_suc, N_comp, data.St, data.c);
    const CompressorDischarge d = compressor_discharge(fluid, P_suc, P_dis, h_suc, m_ref, T_amb, data.a, data.b, data.UA_vsc);

    real_T* y = ssGetOutputPortRealSignal(S, 0);
    y[kM_ref] = m_ref;
    y[kH_dis] = d.h_dis;
    y[kW_comp] = d.W_comp;
    y[kQ_amb] = d.Q_amb;
}

static void mdlTerminate(SimStruct* S) {
    (void)S;
    close_property_library(lib_handle);
}

#include "sfunction_entry.hpp"
