// ExpansionValve: an orifice-type expansion valve, algebraic and isenthalpic.
//
// From the opening u, the inlet pressure and enthalpy and the outlet pressure, each output step gives
// the mass flow m = Cd_A · u · sqrt(2 ρ_in ΔP) with ρ_in = ρ(P_in, h_in) from the property library,
// turned into a linear law inside a small band of ΔP (valve_flow.hpp), and the outlet enthalpy h_in.
// An opening outside [0, 1] is clamped and a reversed pressure difference gives no flow; the port
// description declares both as envelope conditions, so a run counts them.
//
// Dialog parameters:
//   0  valve data: {"Cd_A": m²} or the rating {"m_rated": kg/s, "dP_rated": Pa, "rho_rated": kg/m³}
//      from which Cd_A = m_rated / sqrt(2 rho_rated dP_rated) follows
//   1  refrigerant name
//   2  ΔP_lin, the linear band (Pa, > 0)
// Inputs (one port): u, P_in, h_in, P_out.  Outputs (one port): m, h_out, u_used (the clamped opening).

#include <cmath>

#include "block_host.hpp"
#include "block_setup.hpp"
#include "valve_flow.hpp"

namespace {

void* lib_handle = nullptr;
PropsSI_t props = nullptr;

// Message handed to the host when the block cannot go on; it must outlive the callback.
char error_message[512];

constexpr int kNumParams = 3;
enum ParamIndex { kParamValve = 0, kParamRefrigerant = 1, kParamLinearBand = 2 };
constexpr int kNameLength = 100;  // refrigerant name: at most 99 characters and the terminator

enum InputIndex { kOpening = 0, kP_in = 1, kH_in = 2, kP_out = 3, kNumInputs = 4 };
enum OutputIndex { kMassFlow = 0, kH_out = 1, kOpeningUsed = 2, kNumOutputs = 3 };

struct ValveData {
    double Cd_A = 0.0;       // m²
    double dP_linear = 0.0;  // Pa
    char fluid[kNameLength] = {};
};

bool has_field(const SimStruct* S, int param, const char* name) {
    return mxGetField(ssGetSFcnParam(S, param), 0, name) != nullptr;
}

// The effective area: the field Cd_A, or else from the rating.
bool read_area(SimStruct* S, DialogFields& fields, double* Cd_A) {
    if (!fields.require_struct(kParamValve, "valve data")) return false;
    if (has_field(S, kParamValve, "Cd_A"))
        return fields.number_field(kParamValve, "Cd_A", Cd_A) &&
               refuse_unless(fields, *Cd_A >= 0.0 && std::isfinite(*Cd_A), kParamValve, "Cd_A", *Cd_A,
                             "it must be zero or positive");
    double m_rated = 0.0, dP_rated = 0.0, rho_rated = 0.0;
    if (!has_field(S, kParamValve, "m_rated"))
        return fields.fail("parameter 0 (valve data) has neither 'Cd_A' nor the rating 'm_rated', 'dP_rated', 'rho_rated'");
    if (!fields.number_field(kParamValve, "m_rated", &m_rated) || !fields.number_field(kParamValve, "dP_rated", &dP_rated) ||
        !fields.number_field(kParamValve, "rho_rated", &rho_rated))
        return false;
    if (!refuse_unless(fields, m_rated >= 0.0 && std::isfinite(m_rated), kParamValve, "m_rated", m_rated,
                       "it must be zero or positive") ||
        !refuse_unless(fields, dP_rated > 0.0 && std::isfinite(dP_rated), kParamValve, "dP_rated", dP_rated,
                       "it must be positive") ||
        !refuse_unless(fields, rho_rated > 0.0 && std::isfinite(rho_rated), kParamValve, "rho_rated", rho_rated,
                       "it must be positive"))
        return false;
    *Cd_A = valve::area_from_rating(m_rated, dP_rated, rho_rated);
    return true;
}

DialogFields fields_of(SimStruct* S) { return DialogFields(S, "ExpansionValve", error_message); }

bool read_valve_data(SimStruct* S, ValveData* data) {
    DialogFields fields = fields_of(S);
    if (!read_area(S, fields, &data->Cd_A)) return false;
    if (!fields.text_param(kParamRefrigerant, "refrigerant name", data->fluid, kNameLength)) return false;
    if (!fields.number_param(kParamLinearBand, "linear band of the pressure difference", &data->dP_linear)) return false;
    if (!(data->dP_linear > 0.0 && std::isfinite(data->dP_linear)))
        return fields.fail("parameter 2 (linear band of the pressure difference) is %g Pa; it must be positive",
                           data->dP_linear);
    return true;
}

}  // namespace

// ---- declarations ----------------------------------------------------------------------------------------

static void mdlInitializeSizes(SimStruct* S) { declare_algebraic_ports(S, kNumParams, kNumInputs, kNumOutputs); }

static void mdlInitializeSampleTimes(SimStruct* S) { set_continuous_sample_time(S); }

#define MDL_START
static void mdlStart(SimStruct* S) {
    DialogFields fields = fields_of(S);
    open_block_property_library(fields, &lib_handle, &props);
}

// Checks the parameters before the run starts; the output step reads them again, as they may change.
#define MDL_INITIALIZE_CONDITIONS
static void mdlInitializeConditions(SimStruct* S) {
    ValveData data;
    if (!read_valve_data(S, &data)) return;
    DialogFields fields = fields_of(S);
    check_fluid_parameter(fields, lib_handle, props, kParamRefrigerant, "refrigerant name", data.fluid);
}

// ---- output step -------------------------------------------------------------------------------------------

static void mdlOutputs(SimStruct* S, int_T tid) {
    (void)tid;
    InputRealPtrsType u = ssGetInputPortRealSignalPtrs(S, 0);
    const double opening = *u[kOpening];
    const double P_in = *u[kP_in];
    const double h_in = *u[kH_in];
    const double P_out = *u[kP_out];

    ValveData data;
    if (!read_valve_data(S, &data)) return;

    const double rho_in = props("D", "P", P_in, "H", h_in, data.fluid);

    real_T* y = ssGetOutputPortRealSignal(S, 0);
    y[kMassFlow] = valve::valve_mass_flow(data.Cd_A, opening, rho_in, P_in, P_out, data.dP_linear);
    y[kH_out] = h_in;
    y[kOpeningUsed] = valve::clamped_opening(opening);
}

static void mdlTerminate(SimStruct* S) {
    (void)S;
    close_property_library(lib_handle);
}

#include "sfunction_entry.hpp"
