// Condenser: moving-boundary refrigerant condenser as a plug-in block.
//
// Five continuous states (L1, P, h3, L3, gamma), six keeping the inventory (and h1, the superheated
// zone's mean enthalpy), one discrete state (the mode: 1 three zones, 2 two zones), two inputs
// (refrigerant, secondary fluid) and four outputs (ExtendedState, states, derivatives, mode).  The initial-condition step opens the property library and reads the dialog
// parameters into the module-wide records shared by all model functions; the output step evaluates the
// extended state, the derivative step the zone balances and the update step the mode switching.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "block_capabilities.hpp"
#include "block_host.hpp"
#include "condenser_model.hpp"
#include "condenser_records.hpp"
#include "dialog_fields.hpp"
#include "fluid_names.hpp"
#include "property_library.hpp"
#include "twophase.hpp"

// ---- module-wide records ---------------------------------------------------------------------------------

CondAire_t CondAire;
CI_t CI;
Param_sim_t Param_sim;
char refr[kNameLength];
char secflux[kNameLength];
int charge_conserving = 0;
int inlet_pressure_mean = 0;

static void* lib_handle = nullptr;
static PropsSI_t CPPtr = nullptr;

// Message handed to the host when the block cannot go on; it must outlive the callback.
static char error_message[512];

namespace {

constexpr int kNumParams = 5;
enum ParamIndex { kParamExchanger = 0, kParamRefrigerant = 1, kParamSecondary = 2, kParamInitial = 3, kParamSim = 4 };

// Pi to 12 significant digits: the exchanger area has always been computed with this value.
constexpr double kPi = 3.14159265359;

// Starting values of the work vector, kept until the first output, derivative and update steps replace
// them: an air-cooled R134a condenser near its design point.
constexpr double kInitialExtendedState[kExtendedStateSize] = {
    250000.0,   // h_out, J/kg
    303.15,     // T_out, K
    0.5,        // dT_sub, K
    1200.0,     // Q_total, W
    323.15,     // T_sec_out, K
    0.84,       // gamma_full
    333.15,     // T_sec_a, K
    328.15,     // T_sec_b, K
    325.15,     // T_sec_c, K
    430000.0,   // h1_mean, J/kg
    425000.0,   // h3_mean, J/kg
    0.6,        // L2
    300.0,      // Q1, W
    700.0,      // Q2, W
    3.0,        // Q3, W
    300.0,      // Q1_ref, W
    700.0,      // Q2_ref, W
    0.0,        // element 17, no quantity
    0.1915,     // L1_used
    0.84,       // gamma_used
    1600000.0,  // P_out, Pa
};
constexpr double kInitialDerivative = 0.0;                   // every state, until the first derivative step
constexpr double kInitialPreviousMeanFlow = 0.0056;          // m_mean the first update judges, kg/s
constexpr double kInitialPreviousInletEnthalpy = 430000.0;   // h_in the first update judges, J/kg
constexpr double kInitialPreviousInletPressure = 1740000.0;  // P_in the first update judges, Pa

// A value the block cannot run with: refused naming the parameter and the field.
bool refuse_unless(DialogFields& fields, bool ok, int param, const char* name, double value, const char* rule) {
    if (ok) return true;
    return fields.fail("parameter %d field '%s' is %g; %s", param, name, value, rule);
}

// The exchanger and the initial state must describe a real exchanger and real zones: tubes of positive
// size and number, heat-transfer coefficients that do not pump heat uphill, zone lengths that are
// fractions of the tube (with room for the two-phase zone between them) and a void fraction that is a
// fraction.  Written so that a value that is not a number is refused as well.
bool check_physical(DialogFields& fields) {
    const struct {
        const char* name;
        double value;
    } positive[] = {{"N_pasos", CondAire.N_pasos}, {"N_tubos", CondAire.N_tubos}, {"L_tubos", CondAire.L_tubos},
                    {"D_tubos", CondAire.D_tubos}};
    for (const auto& f : positive)
        if (!refuse_unless(fields, f.value > 0.0 && std::isfinite(f.value), kParamExchanger, f.name, f.value,
                           "it must be a positive number"))
            return false;
    const struct {
        const char* name;
        double value;
    } coefficients[] = {{"alfa1", CondAire.alfa1}, {"alfa2", CondAire.alfa2}, {"alfa3", CondAire.alfa3}};
    for (const auto& f : coefficients)
        if (!refuse_unless(fields, f.value >= 0.0 && std::isfinite(f.value), kParamExchanger, f.name, f.value,
                           "a heat-transfer coefficient must be zero or positive"))
            return false;
    const struct {
        const char* name;
        double value;
    } fractions[] = {{"Condenser_L1_inicial", CI.Condenser_L1_inicial},
                     {"Condenser_L3_inicial", CI.Condenser_L3_inicial},
                     {"Condenser_gamma_inicial", CI.Condenser_gamma_inicial}};
    for (const auto& f : fractions)
        if (!refuse_unless(fields, f.value >= 0.0 && f.value <= 1.0, kParamInitial, f.name, f.value,
                           "it must lie in [0, 1]"))
            return false;
    if (!(CI.Condenser_L1_inicial + CI.Condenser_L3_inicial <= 1.0))
        return fields.fail("parameter 3 fields 'Condenser_L1_inicial' and 'Condenser_L3_inicial' add up to %g; the "
                           "zone lengths are fractions of one tube and may add up to at most 1",
                           CI.Condenser_L1_inicial + CI.Condenser_L3_inicial);
    if (!refuse_unless(fields, Param_sim.Lmin > 0.0 && Param_sim.Lmin < 1.0, kParamSim, "Lmin", Param_sim.Lmin,
                       "the smallest zone length is a fraction of the tube in (0, 1)") ||
        !refuse_unless(fields, Param_sim.Kh >= 0.0 && std::isfinite(Param_sim.Kh), kParamSim, "Kh", Param_sim.Kh,
                       "a relaxation gain must be zero or positive"))
        return false;
    return refuse_unless(fields, CI.Condenser_P_inicial > 0.0 && std::isfinite(CI.Condenser_P_inicial),
                         kParamInitial, "Condenser_P_inicial", CI.Condenser_P_inicial,
                         "an absolute pressure must be a positive number");
}

// The inlet pressure the equations use: the input, or with Condenser_inlet_pressure = "mean" the
// block's own mean pressure.
double inlet_pressure(InputRealPtrsType u_ref, const real_T* x) {
    return inlet_pressure_mean ? x[kP] : *u_ref[kPIn];
}

// Whether the dialog asks for the inventory-keeping equations, read before the parameters are checked:
// it decides the number of states.  A field that is not 0 or 1 is refused by the initial-condition step.
bool asks_charge_conserving(const SimStruct* S) {
    const mxArray* field = mxGetField(ssGetSFcnParam(S, kParamSim), 0, "Condenser_charge_conserving");
    return field != nullptr && mxIsDouble(field) && mxGetNumberOfElements(field) == 1 && mxGetPr(field)[0] == 1.0;
}

// The switch from mode `from` to mode `to` at the states x and inputs ref_in: x_new (a copy of x) receives
// what the new configuration starts from beyond the default equations' handling of L3.  Keeping the
// inventory the subcooled length is the one that holds the same refrigerant in the new configuration
// (charge_conserving/length_holding.cpp): on 1 -> 2 with the void fraction of complete condensation as
// the state gamma and the subcooled liquid held as saturated liquid, on 2 -> 1 with the two-phase zone
// condensing completely and h3 at most saturated liquid at the outlet pressure (x[kL3] is the length
// before the switch).  Returns whether it set the subcooled length; if it finds none, 1 -> 2 still hands
// over the void fraction and 2 -> 1 keeps the default reopening.
bool conserving_hand_over(double from, double to, const double* x, const double ref_in[kNumRefrigerantInputs],
                          double* x_new) {
    if (!charge_conserving || !((from == 1.0 && to == 2.0) || (from == 2.0 && to == 1.0))) return false;
    const double P_in = conserving_inlet_pressure(x, ref_in[kPIn]);
    double y[kNumConservingStates];
    for (int i = 0; i < kNumConservingStates; ++i) y[i] = x[i];
    ConservingZones old;
    conserving_zones(x, from, P_in, CPPtr, lib_handle, &old);
    double L0 = x[kL3];
    if (to == 2.0) {
        y[kGamma] = conserving_full_void_fraction(x[kP], CPPtr, lib_handle);
        x_new[kGamma] = y[kGamma];
    } else {
        y[kH3] = std::fmin(x[kH3], CPPtr("H", "P", 2.0 * x[kP] - P_in, "Q", 0.0, refr));
        ConservingZones full;
        conserving_zones(y, 1.0, P_in, CPPtr, lib_handle, &full);
        // The liquid the two-phase zone held beyond complete condensation, at the subcooled density.
        L0 = x[kL3] + old.L[1] * (old.rho[1] - full.rho[1]) / (full.rho[2] - full.rho[1]);
    }
    const double L3 = conserving_length_holding(y, to, P_in, old.M[0] + old.M[1] + old.M[2], L0, CPPtr, lib_handle);
    if (!(L3 > 0.0 && L3 < 1.0 - x[kL1])) return false;
    y[kL3] = L3;
    for (int i = 0; i < kNumConservingStates; ++i) x_new[i] = y[i];
    return true;
}

// In three zones the subcooled zone holds liquid: its initial enthalpy may not lie above the saturated
// liquid's at the initial pressure.
bool check_subcooled_start(DialogFields& fields) {
    if (std::trunc(CI.Condenser_mode) != 1.0 || CPPtr == nullptr) return true;
    const double h_liquid = CPPtr("H", "P", CI.Condenser_P_inicial, "Q", 0.0, refr);
    if (!std::isfinite(h_liquid) || h_liquid > 1e12 || CI.Condenser_h3_inicial <= h_liquid) return true;
    return fields.fail("parameter 3 field 'Condenser_h3_inicial' is %g J/kg, above the saturated-liquid enthalpy %g J/kg "
                       "at 'Condenser_P_inicial'; the subcooled zone of the three-zone mode holds liquid",
                       CI.Condenser_h3_inicial, h_liquid);
}

}  // namespace

// ---- declarations ------------------------------------------------------------------------------------------

static void mdlInitializeSizes(SimStruct* S) {
    ssSetNumSFcnParams(S, kNumParams);
    if (ssGetNumSFcnParams(S) != ssGetSFcnParamsCount(S)) return;  // the host reports the mismatch

    if (!ssSetNumInputPorts(S, 2)) return;
    ssSetInputPortWidth(S, 0, kNumRefrigerantInputs);
    ssSetInputPortDirectFeedThrough(S, 0, 1);
    ssSetInputPortWidth(S, 1, kNumSecondaryInputs);
    ssSetInputPortDirectFeedThrough(S, 1, 1);

    // Keeping the inventory adds the zone-1 mean enthalpy to the states (and to their ports).
    const int num_states = asks_charge_conserving(S) ? static_cast<int>(kNumConservingStates) : static_cast<int>(kNumStates);
    if (!ssSetNumOutputPorts(S, 4)) return;
    ssSetOutputPortWidth(S, 0, kExtendedStateSize);
    ssSetOutputPortWidth(S, 1, num_states);
    ssSetOutputPortWidth(S, 2, num_states);
    ssSetOutputPortWidth(S, 3, 1);

    ssSetNumRWork(S, kRWorkSize);
    ssSetNumContStates(S, num_states);
    ssSetNumDiscStates(S, 1);
    ssSetOptions(S, 2);
}

static void mdlInitializeSampleTimes(SimStruct* S) {
    ssSetSampleTime(S, 0, CONTINUOUS_SAMPLE_TIME);
    ssSetOffsetTime(S, 0, 0.0);
}

// ---- initial conditions -------------------------------------------------------------------------------------

#define MDL_INITIALIZE_CONDITIONS
static void mdlInitializeConditions(SimStruct* S) {
    DialogFields fields(S, "Condenser", error_message);

    // 1. The property library.
    char why[400];
    if (!open_property_library(&lib_handle, &CPPtr, why, sizeof why)) {
        fields.fail("%s", why);
        return;
    }

    // 2-4. Exchanger geometry and the derived area and volume.
    if (!fields.require_struct(kParamExchanger, "exchanger data")) return;
    if (!fields.number_field(kParamExchanger, "N_pasos", &CondAire.N_pasos) ||
        !fields.number_field(kParamExchanger, "N_tubos", &CondAire.N_tubos) ||
        !fields.number_field(kParamExchanger, "L_tubos", &CondAire.L_tubos) ||
        !fields.number_field(kParamExchanger, "D_tubos", &CondAire.D_tubos) ||
        !fields.number_field(kParamExchanger, "kperd", &CondAire.kperd) ||
        !fields.number_field(kParamExchanger, "alfa1", &CondAire.alfa1) ||
        !fields.number_field(kParamExchanger, "alfa2", &CondAire.alfa2) ||
        !fields.number_field(kParamExchanger, "alfa3", &CondAire.alfa3) ||
        !fields.text_field(kParamExchanger, "tipo_intercambiador", CondAire.tipo_intercambiador, kNameLength))
        return;
    if (std::strcmp(CondAire.tipo_intercambiador, kExchangerCrossflow) != 0 &&
        std::strcmp(CondAire.tipo_intercambiador, kExchangerPlate) != 0) {
        fields.fail("parameter 0 field 'tipo_intercambiador' is '%s'; expected \"%s\" or \"%s\"",
                    CondAire.tipo_intercambiador, kExchangerCrossflow, kExchangerPlate);
        return;
    }
    CondAire.A_tubos = (((kPi * CondAire.N_pasos) * CondAire.N_tubos) * CondAire.D_tubos) * CondAire.L_tubos;
    CondAire.V_tubos = CondAire.A_tubos * (CondAire.D_tubos / 4.0);

    // 5. Fluid names.
    if (!fields.text_param(kParamRefrigerant, "refrigerant name", refr, kNameLength) ||
        !fields.text_param(kParamSecondary, "secondary-fluid name", secflux, kNameLength) ||
        !check_fluid_parameter(fields, lib_handle, CPPtr, kParamRefrigerant, "refrigerant name", refr) ||
        !check_fluid_parameter(fields, lib_handle, CPPtr, kParamSecondary, "secondary-fluid name", secflux))
        return;

    // 6. Simulation parameters.
    if (!fields.require_struct(kParamSim, "simulation parameters")) return;
    if (!fields.number_field(kParamSim, "Lmin", &Param_sim.Lmin) ||
        !fields.number_field(kParamSim, "Lmin_gamma", &Param_sim.Lmin_gamma) ||
        !fields.number_field(kParamSim, "Kh", &Param_sim.Kh) ||
        !fields.number_field(kParamSim, "Kgamma", &Param_sim.Kgamma))
        return;
    // Optional: 1 keeps the refrigerant inventory, 0 or absent gives the default equations.
    charge_conserving = 0;
    if (mxGetField(ssGetSFcnParam(S, kParamSim), 0, "Condenser_charge_conserving") != nullptr) {
        double flag = 0.0;
        if (!fields.number_field(kParamSim, "Condenser_charge_conserving", &flag)) return;
        if (!(flag == 0.0 || flag == 1.0)) {
            fields.fail("parameter 4 field 'Condenser_charge_conserving' is %g; expected 0 or 1", flag);
            return;
        }
        charge_conserving = flag == 1.0 ? 1 : 0;
    }
    // Optional: the inlet pressure is the input P_in ("input", the default) or the block's own mean
    // pressure P ("mean": a flat pressure profile, and the input P_in is not read).
    inlet_pressure_mean = 0;
    if (mxGetField(ssGetSFcnParam(S, kParamSim), 0, "Condenser_inlet_pressure") != nullptr) {
        char source[kNameLength];
        if (!fields.text_field(kParamSim, "Condenser_inlet_pressure", source, sizeof source)) return;
        if (std::strcmp(source, "mean") == 0) {
            inlet_pressure_mean = 1;
        } else if (std::strcmp(source, "input") != 0) {
            fields.fail("parameter 4 field 'Condenser_inlet_pressure' is '%s'; expected \"input\" or \"mean\"", source);
            return;
        }
    }

    // 7. Initial conditions.
    if (!fields.require_struct(kParamInitial, "initial conditions")) return;
    if (!fields.number_field(kParamInitial, "Condenser_L1_inicial", &CI.Condenser_L1_inicial) ||
        !fields.number_field(kParamInitial, "Condenser_P_inicial", &CI.Condenser_P_inicial) ||
        !fields.number_field(kParamInitial, "Condenser_h3_inicial", &CI.Condenser_h3_inicial) ||
        !fields.number_field(kParamInitial, "Condenser_L3_inicial", &CI.Condenser_L3_inicial) ||
        !fields.number_field(kParamInitial, "Condenser_gamma_inicial", &CI.Condenser_gamma_inicial) ||
        !fields.number_field(kParamInitial, "Condenser_mode", &CI.Condenser_mode))
        return;
    // A mode other than 1 or 2 would leave every later step doing nothing.
    const double initial_mode = std::trunc(CI.Condenser_mode);
    if (!(initial_mode == 1.0 || initial_mode == 2.0)) {
        fields.fail("parameter 3 field 'Condenser_mode' is %g; its integer part must be 1 or 2", CI.Condenser_mode);
        return;
    }
    if (!check_physical(fields) || !check_subcooled_start(fields)) return;
    // Keeping the inventory the superheated zone's mean enthalpy is a state and needs its start.
    if (charge_conserving) {
        if (mxGetField(ssGetSFcnParam(S, kParamInitial), 0, "Condenser_h1_inicial") == nullptr) {
            fields.fail("parameter 3 has no field 'Condenser_h1_inicial': with Condenser_charge_conserving = 1 the "
                        "superheated zone's mean enthalpy is a state and needs its start (J/kg)");
            return;
        }
        if (!fields.number_field(kParamInitial, "Condenser_h1_inicial", &CI.Condenser_h1_inicial) ||
            !refuse_unless(fields, CI.Condenser_h1_inicial > 0.0 && std::isfinite(CI.Condenser_h1_inicial),
                           kParamInitial, "Condenser_h1_inicial", CI.Condenser_h1_inicial,
                           "an enthalpy of superheated vapour must be a positive number"))
            return;
    }

    // 8. States.
    real_T* x = ssGetContStates(S);
    x[kL1] = CI.Condenser_L1_inicial;
    x[kP] = CI.Condenser_P_inicial;
    x[kH3] = CI.Condenser_h3_inicial;
    x[kL3] = CI.Condenser_L3_inicial;
    x[kGamma] = CI.Condenser_gamma_inicial;
    if (charge_conserving) x[kH1] = CI.Condenser_h1_inicial;
    ssGetRealDiscStates(S)[0] = CI.Condenser_mode;

    // 9. Outputs.
    for (int port = 0; port < 3; ++port) {
        real_T* y = ssGetOutputPortRealSignal(S, port);
        for (int i = 0; i < ssGetOutputPortWidth(S, port); ++i) y[i] = 0.0;
    }
    real_T* y3 = ssGetOutputPortRealSignal(S, 3);
    for (int i = 0; i < ssGetOutputPortWidth(S, 3); ++i) y3[i] = CI.Condenser_mode;

    // 10. Work vector.
    real_T* rw = ssGetRWork(S);
    const int num_states = ssGetNumContStates(S);
    for (int i = 0; i < num_states; ++i) rw[RW_states + i] = x[i];
    for (int i = 0; i < num_states; ++i) rw[RW_derivatives + i] = kInitialDerivative;
    for (int k = 0; k < kExtendedStateSize; ++k) rw[RW_extended + k] = kInitialExtendedState[k];
    rw[RW_prev_input + 0] = kInitialPreviousMeanFlow;
    rw[RW_prev_input + 1] = kInitialPreviousMeanFlow;
    rw[RW_prev_input + 2] = kInitialPreviousInletEnthalpy;
    rw[RW_prev_input + 3] = kInitialPreviousInletPressure;
}

// ---- the zone state of the output step -------------------------------------------------------------------

bool condenser_output_zone_state(const double* x, const double* mode, const double ref_in[kNumRefrigerantInputs],
                                 const double sec_in[kNumSecondaryInputs], PropsSI_t props, void* lib,
                                 double E[kExtendedStateSize], double* L_used, double* gamma_used) {
    const double modo = std::trunc(mode[0]);
    const double ref_in3[3] = {(ref_in[kMIn] + ref_in[kMOut]) / 2.0, ref_in[kHIn], ref_in[kPIn]};
    if (charge_conserving && (modo == 1.0 || modo == 2.0)) {
        // Keeping the inventory the superheated length is the state in both configurations, zone 1 is
        // balanced with the inflow and its mean enthalpy is the state h1.
        evaluacion_L1_condens(E, x, ref_in3, sec_in, mode, props, lib, x[kL1]);
        *L_used = x[kL1];
        *gamma_used = modo == 1.0 ? conserving_full_void_fraction(x[kP], props, lib) : x[kGamma];
        superheated_heat_flow_of_inflow(E, x, ref_in, sec_in, props, lib, *L_used, modo);
        E[ES_h1_mean] = x[kH1];
        return true;
    }
    if (modo == 1.0) {
        // Three zones: the superheated length is fitted afresh, starting from the state L1.
        const double L = metodo_ajuste_L1_condens(x, ref_in3, sec_in, props, lib, x[kL1]);
        evaluacion_L1_condens(E, x, ref_in3, sec_in, mode, props, lib, L);
        *L_used = L;
        *gamma_used = E[ES_gamma_full];
    } else if (modo == 2.0) {
        evaluacion_L1_condens(E, x, ref_in3, sec_in, mode, props, lib, x[kL1]);
        *L_used = x[kL1];
        *gamma_used = x[kGamma];
    } else {
        return false;
    }
    return true;
}

// ---- output step ---------------------------------------------------------------------------------------------

static void mdlOutputs(SimStruct* S, int_T tid) {
    (void)tid;
    InputRealPtrsType u_ref = ssGetInputPortRealSignalPtrs(S, 0);
    InputRealPtrsType u_sec = ssGetInputPortRealSignalPtrs(S, 1);
    const double m_in = *u_ref[kMIn];
    const double m_out = *u_ref[kMOut];
    const double h_in = *u_ref[kHIn];
    real_T* x = ssGetContStates(S);
    const double P_in = inlet_pressure(u_ref, x);
    const double sec_in[kNumSecondaryInputs] = {*u_sec[kTSecIn], *u_sec[kMSec], *u_sec[kPSec]};

    const real_T* mode = ssGetRealDiscStates(S);

    // Element 17 carries no quantity and the evaluation leaves it alone: start from what the port shows.
    real_T* y0 = ssGetOutputPortRealSignal(S, 0);
    double E[kExtendedStateSize];
    for (int k = 0; k < kExtendedStateSize; ++k) E[k] = y0[k];

    double L_used;
    double gamma_used;
    const double ref_in[kNumRefrigerantInputs] = {m_in, m_out, h_in, P_in};
    // No configuration to evaluate in another mode: ports, states and work vector keep what they hold.
    if (!condenser_output_zone_state(x, mode, ref_in, sec_in, CPPtr, lib_handle, E, &L_used, &gamma_used)) return;

    E[ES_P_out] = E[ES_L1_used];  // the evaluation delivers the outlet pressure in element 18
    E[ES_L1_used] = L_used;
    E[ES_gamma_used] = gamma_used;

    for (int k = 0; k < ssGetOutputPortWidth(S, 0); ++k) y0[k] = E[k];

    real_T* y1 = ssGetOutputPortRealSignal(S, 1);
    real_T* rw = ssGetRWork(S);
    for (int i = 0; i < ssGetOutputPortWidth(S, 1); ++i) y1[i] = x[i];
    for (int i = 0; i < ssGetNumContStates(S); ++i) rw[RW_states + i] = x[i];
    for (int k = 0; k < kSavedExtendedStateSize; ++k) rw[RW_extended + k] = y0[k];
}

// ---- mode update step ----------------------------------------------------------------------------------------

#define MDL_UPDATE
static void mdlUpdate(SimStruct* S, int_T tid) {
    (void)tid;
    InputRealPtrsType u0 = ssGetInputPortRealSignalPtrs(S, 0);
    const double m_in = *u0[kMIn];
    const double m_out = *u0[kMOut];
    const double h_in = *u0[kHIn];
    const double P_in = inlet_pressure(u0, ssGetContStates(S));

    // What the latest output and derivative steps and the previous update step left in the work vector.
    real_T* rw = ssGetRWork(S);
    const int num_states = ssGetNumContStates(S);
    double x_saved[kMaxStates], dxdt_saved[kMaxStates], ref_prev[kNumRefrigerantInputs];
    double E_saved[kSavedExtendedStateSize];
    for (int i = 0; i < num_states; ++i) x_saved[i] = rw[RW_states + i];
    for (int i = 0; i < num_states; ++i) dxdt_saved[i] = rw[RW_derivatives + i];
    for (int i = 0; i < kNumRefrigerantInputs; ++i) ref_prev[i] = rw[RW_prev_input + i];
    for (int k = 0; k < kSavedExtendedStateSize; ++k) E_saved[k] = rw[RW_extended + k];
    double reopen_flag = rw[RW_reopen_flag];

    real_T* x = ssGetContStates(S);
    real_T* mode = ssGetRealDiscStates(S);
    const double L3_before = x[kL3];
    const double new_mode = seleccion_modo_condensador(x_saved, dxdt_saved, x, ref_prev, E_saved, &reopen_flag, CPPtr,
                                                       lib_handle, mode[0]);
    // Keeping the inventory, a switch hands the new configuration the zone state the old one held.
    const double from = std::trunc(mode[0]), to = std::trunc(new_mode);
    bool moved = false;
    if (charge_conserving && from != to) {
        const double ref_in[kNumRefrigerantInputs] = {m_in, m_out, h_in, P_in};
        double before[kMaxStates];
        for (int i = 0; i < num_states; ++i) before[i] = x[i];
        before[kL3] = L3_before;
        if (conserving_hand_over(from, to, before, ref_in, x)) reopen_flag = 0.0;
        moved = true;
    }
    // Reopening the subcooled zone moves a continuous state outside the derivative step.
    if (moved || (x[kL3] != L3_before && !(std::isnan(x[kL3]) && std::isnan(L3_before)))) ssSetSolverNeedsReset(S);

    mode[0] = new_mode;
    ssGetOutputPortRealSignal(S, 3)[0] = new_mode;
    rw[RW_reopen_flag] = reopen_flag;

    // The next update judges the inputs of this one.
    rw[RW_prev_input + 0] = (m_in + m_out) / 2.0;
    rw[RW_prev_input + 1] = (m_in + m_out) / 2.0;
    rw[RW_prev_input + 2] = h_in;
    rw[RW_prev_input + 3] = P_in;
}

// ---- derivative step -----------------------------------------------------------------------------------------

#define MDL_DERIVATIVES
static void mdlDerivatives(SimStruct* S) {
    InputRealPtrsType u0 = ssGetInputPortRealSignalPtrs(S, 0);
    real_T* x = ssGetContStates(S);
    const double ref_in[kNumRefrigerantInputs] = {*u0[kMIn], *u0[kMOut], *u0[kHIn], inlet_pressure(u0, x)};
    const double Lmin = Param_sim.Lmin;
    real_T* rw = ssGetRWork(S);

    // A reopening requested by the update step is applied once.
    if (rw[RW_reopen_flag] == 1.0) {
        rw[RW_reopen_flag] = 0.0;
        x[kL3] = Lmin;
    }
    // The subcooled length stays positive (a NaN is left as it is).
    if (x[kL3] <= 0.0) x[kL3] = Lmin;

    // The model of the current mode reads the extended state that the latest output step left on port 0.
    // A mode other than 1 or 2 has no model: its states are held.
    double dxdt[kMaxStates] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const double k = std::trunc(ssGetRealDiscStates(S)[0]);
    const real_T* E = ssGetOutputPortRealSignal(S, 0);
    if (charge_conserving && (k == 1.0 || k == 2.0)) {
        conserving_rates(dxdt, x, k, ref_in, E, CPPtr, lib_handle);
    } else if (k == 1.0) {
        modelo_condensador_modo1(dxdt, x, ref_in, E, CPPtr, lib_handle);
    } else if (k == 2.0) {
        modelo_condensador_modo2(dxdt, x, ref_in, E, CPPtr, lib_handle);
    }

    real_T* dx = ssGetdX(S);
    const int num_states = ssGetNumContStates(S);
    for (int i = 0; i < num_states; ++i) {
        dx[i] = dxdt[i];
        rw[RW_derivatives + i] = dxdt[i];
    }
    real_T* y2 = ssGetOutputPortRealSignal(S, 2);
    for (int i = 0; i < num_states; ++i) y2[i] = dxdt[i];
}

// ---- termination ---------------------------------------------------------------------------------------------

static void mdlTerminate(SimStruct* S) {
    (void)S;
    close_property_library(lib_handle);
}

#include "sfunction_entry.hpp"

// ---- inventory (an optional entry point beside mexFunction, block_capabilities.hpp) --------------------------

// The refrigerant on the zone state of the output step: in mode 2 the two-zone evaluation's densities and
// two-phase enthalpy; the subcooled zone (held at its length in two-zone operation) at rho(P3, h3).
//   M = V (rho1 L1 + rho2 L2 + rho3 L3),   U = V (rho1 L1 h1 + rho2 L2 h2 + rho3 L3 h3) - V P
// with h1 the zone-1 mean of the saturated-vapour and inlet enthalpies.  Keeping the inventory, the zones
// of the six states (charge_conserving/zone_inventory.cpp), U = sum of V L_i (rho_i h_i - P_i).
BLOCK_EXPORT const char* refsimBlockInventory(const SimStruct* S, const double* cont_states, const double* disc_states,
                                              const double* const* inputs, BlockInventory* inventory) {
    (void)S;
    // The inlet pressure as the equations take it: the input, or the mean pressure state.
    const double ref_in[kNumRefrigerantInputs] = {inputs[0][kMIn], inputs[0][kMOut], inputs[0][kHIn],
                                                  inlet_pressure_mean ? cont_states[kP] : inputs[0][kPIn]};
    const double modo = std::trunc(disc_states[0]);
    if (!(modo == 1.0 || modo == 2.0)) return "the mode is neither 1 nor 2";
    const double V = CondAire.V_tubos;
    if (charge_conserving) {
        ConservingZones z;
        conserving_zones(cont_states, modo, ref_in[kPIn], CPPtr, lib_handle, &z);
        inventory->mass = z.M[0] + z.M[1] + z.M[2];
        inventory->internal_energy = 0.0;
        for (int i = 0; i < 3; ++i) {
            inventory->internal_energy += z.H[i] - V * z.L[i] * z.P[i];
            inventory->zones[i] = {V * z.L[i], z.rho[i], z.h[i]};
        }
        inventory->num_zones = 3;
        return nullptr;
    }
    const double* sec_in = inputs[1];
    double E[kExtendedStateSize] = {};
    double L_used = 0.0, gamma_used = 0.0;
    condenser_output_zone_state(cont_states, disc_states, ref_in, sec_in, CPPtr, lib_handle, E, &L_used, &gamma_used);
    if (L_used == -1.0) return "the superheated-length fit failed";
    const double zone[kNumStates] = {L_used, cont_states[kP], cont_states[kH3], cont_states[kL3], gamma_used};
    double p1[kMode1PropertiesSize];
    evaluacion_propiedades_condensador_modo1(p1, zone, ref_in, CPPtr, lib_handle);
    double rho1 = p1[M1_rho_1], rho2 = p1[M1_rho_2], h2 = p1[M1_h_2], h_v = p1[M1_h_v];
    const double rho3 = p1[M1_rho_3];
    if (modo == 2.0) {
        double p2[kMode2PropertiesSize];
        evaluacion_propiedades_condensador_modo2(p2, zone, ref_in, CPPtr, lib_handle);
        rho1 = p2[M2_rho_1];
        rho2 = p2[M2_rho_2];
        h2 = p2[M2_h_2];
        h_v = p2[M2_h_v];
    }
    const double L1 = zone[kL1], L3 = zone[kL3], L2 = 1.0 - L1 - L3;
    const double h1 = 0.5 * (h_v + ref_in[kHIn]);
    inventory->mass = V * (rho1 * L1 + rho2 * L2 + rho3 * L3);
    inventory->internal_energy = V * (rho1 * L1 * h1 + rho2 * L2 * h2 + rho3 * L3 * zone[kH3]) - V * zone[kP];
    inventory->num_zones = 3;
    inventory->zones[0] = {V * L1, rho1, h1};
    inventory->zones[1] = {V * L2, rho2, h2};
    inventory->zones[2] = {V * L3, rho3, zone[kH3]};
    return nullptr;
}

// The states a switch from disc_states[0] to new_disc_states[0] hands the new configuration, at these
// states and inputs: what the update step and the derivative step after it make of them.  The subcooled
// zone reopens at Lmin (the derivative step applies the update's reopening, and floors a length that is
// not positive); keeping the inventory, conserving_hand_over as in the update step.
BLOCK_EXPORT const char* refsimBlockSwitchStates(const SimStruct* S, const double* cont_states,
                                                 const double* disc_states, const double* const* inputs,
                                                 const double* new_disc_states, double* new_cont_states) {
    const double ref_in[kNumRefrigerantInputs] = {inputs[0][kMIn], inputs[0][kMOut], inputs[0][kHIn], inputs[0][kPIn]};
    const double from = std::trunc(disc_states[0]), to = std::trunc(new_disc_states[0]);
    if (charge_conserving && !((from == 1.0 || from == 2.0) && (to == 1.0 || to == 2.0)))
        return "the mode is neither 1 nor 2";
    for (int i = 0; i < ssGetNumContStates(S); ++i) new_cont_states[i] = cont_states[i];
    if ((to == 1.0 && Param_sim.Lmin >= new_cont_states[kL3]) || new_cont_states[kL3] <= 0.0)
        new_cont_states[kL3] = Param_sim.Lmin;
    conserving_hand_over(from, to, cont_states, ref_in, new_cont_states);
    return nullptr;
}
