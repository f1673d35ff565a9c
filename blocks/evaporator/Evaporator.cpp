// Evaporator: moving-boundary refrigerant evaporator as a plug-in block.
//
// Four continuous states (L1, P, h_out, gamma), one discrete state (the mode: 1 two zones, 2 flooded),
// two inputs (refrigerant m_in, m_out, h_in; secondary T_sec_in, m_sec, P_sec) and four outputs (the
// evaporator's signals, the states, the derivatives, the mode).  The initial-condition step opens the
// property library and reads and checks the dialog parameters; the output step evaluates the signals,
// the derivative step the balances and the update step the switching with its hand-over.  The exported
// refsimBlockInventory gives the mass and energy held, from the states alone.
#include <cmath>
#include <cstring>
#include <numbers>

#include "block_capabilities.hpp"
#include "block_host.hpp"
#include "block_setup.hpp"
#include "evaporator_model.hpp"
#include "twophase.hpp"

using namespace evaporator;

// These file-scope variables are shared by the callbacks and the exported functions.
// mdlInitializeConditions fills them, and the output, update and derivative steps read them, so it
// has to succeed before any of those steps runs.
static EvaporatorParams params;
static void* lib_handle = nullptr;
static PropsSI_t CPPtr = nullptr;
static char error_message[512];  // handed to the host; must outlive the callback

namespace {

constexpr int kNumParams = 5;
// The values are the positions of the dialog parameters. The messages in read_exchanger and
// read_initial spell out 0 and 3 as literal text, so renumbering here means editing those strings
// too.
enum ParamIndex { kParamExchanger = 0, kParamRefrigerant = 1, kParamSecondary = 2, kParamInitial = 3, kParamSim = 4 };
// The first three ports are the ones the initial-condition step zeroes in a loop; the mode port
// must stay outside that range because it is set separately.
enum OutputPort { kPortSignals = 0, kPortStates = 1, kPortDerivatives = 2, kPortMode = 3 };

// Works in two passes: every field is read first, then every value is checked, and only then are
// area and volume derived. A false return leaves params partly filled, so the caller must stop
// there.
bool read_exchanger(DialogFields& fields) {
    if (!fields.require_struct(kParamExchanger, "exchanger data")) return false;
    // One table drives both the reading loop and the checking loop, so a new numeric field needs
    // one entry. The coefficient flag marks values for which zero is allowed.
    const struct {
        const char* name;
        double* value;
        bool coefficient;
    } numbers[] = {{"N_pasos", &params.N_pasos, false}, {"N_tubos", &params.N_tubos, false},
                   {"L_tubos", &params.L_tubos, false}, {"D_tubos", &params.D_tubos, false},
                   {"alfa1", &params.alfa1, true},      {"alfa2", &params.alfa2, true}};
    for (const auto& n : numbers)
        if (!fields.number_field(kParamExchanger, n.name, n.value)) return false;
    if (!fields.text_field(kParamExchanger, "tipo_intercambiador", params.tipo_intercambiador, kNameLength))
        return false;
    // strcmp returns 0 on a match, so the refusal is taken only when the text differs from both
    // accepted names.
    if (std::strcmp(params.tipo_intercambiador, kExchangerCrossflow) != 0 &&
        std::strcmp(params.tipo_intercambiador, kExchangerPlate) != 0)
        return fields.fail("parameter 0 field 'tipo_intercambiador' is '%s'; expected \"%s\" or \"%s\"",
                           params.tipo_intercambiador, kExchangerCrossflow, kExchangerPlate);
    for (const auto& n : numbers) {
        const double v = *n.value;
        // The isfinite test turns away NaN and infinity. With it, alfa1 = 0 passes as a
        // coefficient, while D_tubos = 0 is refused.
        const bool ok = std::isfinite(v) && (n.coefficient ? v >= 0.0 : v > 0.0);
        if (!refuse_unless(fields, ok, kParamExchanger, n.name, v,
                           n.coefficient ? "a heat-transfer coefficient must be zero or positive"
                                         : "it must be a positive number"))
            return false;
    }
    // Lateral surface of all tubes over all passes. For 2 passes of 10 tubes with diameter 0.01
    // and length 1 it is pi * 2 * 10 * 0.01 * 1 = 0.628.
    params.area = std::numbers::pi * params.N_pasos * params.N_tubos * params.D_tubos * params.L_tubos;
    // Follows from the area because pi D L times D / 4 is the cylinder volume pi D^2 / 4 times L.
    // With area 0.628 and diameter 0.01 it gives 0.00157.
    params.volume = params.area * params.D_tubos / 4.0;
    return true;
}

bool read_simulation(DialogFields& fields) {
    if (!fields.require_struct(kParamSim, "simulation parameters")) return false;
    if (!fields.number_field(kParamSim, "Lmin", &params.Lmin) || !fields.number_field(kParamSim, "band", &params.band) ||
        !fields.number_field(kParamSim, "tau_gamma", &params.tau_gamma))
        return false;
    // The chain stops at the first failing check, so one message is produced. A NaN fails these
    // comparisons and is refused too. Lmin = 0.05 with band = 0.02 passes (sum 0.07); Lmin = 0.45
    // with band = 0.1 does not (sum 0.55).
    return refuse_unless(fields, params.Lmin > 0.0 && params.Lmin < 0.5, kParamSim, "Lmin", params.Lmin,
                         "the shortest superheated zone must lie in (0, 0.5)") &&
           refuse_unless(fields, params.band > 0.0 && params.Lmin + params.band < 0.5, kParamSim, "band", params.band,
                         "the switching band must be positive with Lmin + band below 0.5") &&
           refuse_unless(fields, params.tau_gamma > 0.0 && std::isfinite(params.tau_gamma), kParamSim, "tau_gamma",
                         params.tau_gamma, "a relaxation time must be a positive number");
}

// The initial state: a mode of 1 or 2, a two-phase length and void fraction that are fractions, a
// positive pressure and a finite outlet enthalpy.
bool read_initial(DialogFields& fields, double x[kNumStates], double* mode) {
    if (!fields.require_struct(kParamInitial, "initial conditions")) return false;
    if (!fields.number_field(kParamInitial, "L1_initial", &x[kL1]) ||
        !fields.number_field(kParamInitial, "P_initial", &x[kP]) ||
        !fields.number_field(kParamInitial, "h_out_initial", &x[kHOut]) ||
        !fields.number_field(kParamInitial, "gamma_initial", &x[kGamma]) ||
        !fields.number_field(kParamInitial, "mode_initial", mode))
        return false;
    // Written as a negated match so that NaN, which equals nothing, is refused along with values
    // such as 1.5.
    if (!(*mode == kTwoZones || *mode == kFlooded))
        return fields.fail("parameter 3 field 'mode_initial' is %g; expected 1 (two zones) or 2 (flooded)", *mode);
    // Must come before the range check: in flooded mode the two-phase zone fills the tube, so
    // whatever L1_initial the dialog holds is replaced and cannot cause a refusal.
    if (*mode == kFlooded) x[kL1] = 1.0;
    return refuse_unless(fields, x[kL1] > 0.0 && x[kL1] <= 1.0, kParamInitial, "L1_initial", x[kL1],
                         "it must lie in (0, 1]") &&
           refuse_unless(fields, x[kGamma] > 0.0 && x[kGamma] < 1.0, kParamInitial, "gamma_initial", x[kGamma],
                         "a mean void fraction must lie in (0, 1)") &&
           refuse_unless(fields, x[kP] > 0.0 && std::isfinite(x[kP]), kParamInitial, "P_initial", x[kP],
                         "an absolute pressure must be a positive number") &&
           refuse_unless(fields, std::isfinite(x[kHOut]), kParamInitial, "h_out_initial", x[kHOut],
                         "an enthalpy must be a finite number");
}

// The latest evaluation and what it was made at: the derivative step at the state and inputs of the
// output step before it reuses that step's evaluation (the same numbers, bit for bit).
constexpr int kMemoKeySize = static_cast<int>(kNumStates) + static_cast<int>(kNumRefrigerantInputs) +
                             static_cast<int>(kNumSecondaryInputs);
// The key holds states, refrigerant inputs and secondary inputs in that order. Parameters and
// fluid names are not part of it, so any change to them has to clear valid.
struct EvaluationMemo {
    bool valid = false;
    double mode = 0.0;
    double key[kMemoKeySize] = {};
    Evaluation ev;
};
EvaluationMemo memo;

// Returns a reference into memo, not a copy. The next call with another mode, state or input
// overwrites what it refers to, so a caller must finish with it before asking for a different
// point.
const Evaluation& evaluation_at(double mode, const double x[kNumStates], const double ref_in[kNumRefrigerantInputs],
                                const double sec_in[kNumSecondaryInputs]) {
    double key[kMemoKeySize];
    std::memcpy(key, x, sizeof(double) * kNumStates);
    std::memcpy(key + kNumStates, ref_in, sizeof(double) * kNumRefrigerantInputs);
    std::memcpy(key + kNumStates + kNumRefrigerantInputs, sec_in, sizeof(double) * kNumSecondaryInputs);
    // The key is compared byte by byte, so there is no tolerance: a change in the last bit of one
    // input forces a new evaluation, and 0.0 and -0.0 count as different.
    if (memo.valid && memo.mode == mode && std::memcmp(key, memo.key, sizeof key) == 0) return memo.ev;
    memo.ev = evaluate_evaporator(params, fluids_of(params, CPPtr), mode, x, ref_in, sec_in);
    memo.mode = mode;
    std::memcpy(memo.key, key, sizeof key);
    memo.valid = true;
    return memo.ev;
}

// The host supplies one pointer per signal element, so each value is dereferenced separately; the
// elements need not lie next to each other in memory.
void gather_inputs(const SimStruct* S, double ref_in[kNumRefrigerantInputs], double sec_in[kNumSecondaryInputs]) {
    InputRealPtrsType u0 = ssGetInputPortRealSignalPtrs(S, 0);
    InputRealPtrsType u1 = ssGetInputPortRealSignalPtrs(S, 1);
    for (int i = 0; i < kNumRefrigerantInputs; ++i) ref_in[i] = *u0[i];
    for (int i = 0; i < kNumSecondaryInputs; ++i) sec_in[i] = *u1[i];
}

}  // namespace

// ---- declarations ------------------------------------------------------------------------------------------

static void mdlInitializeSizes(SimStruct* S) {
    ssSetNumSFcnParams(S, kNumParams);
    // Returns before any port is declared, so the rest of the setup runs only with the expected
    // parameter count.
    if (ssGetNumSFcnParams(S) != ssGetSFcnParamsCount(S)) return;  // the host reports the mismatch
    if (!ssSetNumInputPorts(S, 2)) return;
    ssSetInputPortWidth(S, 0, kNumRefrigerantInputs);
    // Direct feedthrough is declared on both ports because mdlOutputs reads the inputs; the host
    // uses it to order the blocks and to detect algebraic loops.
    ssSetInputPortDirectFeedThrough(S, 0, 1);
    ssSetInputPortWidth(S, 1, kNumSecondaryInputs);
    ssSetInputPortDirectFeedThrough(S, 1, 1);
    if (!ssSetNumOutputPorts(S, 4)) return;
    ssSetOutputPortWidth(S, kPortSignals, kNumOutputs);
    ssSetOutputPortWidth(S, kPortStates, kNumStates);
    ssSetOutputPortWidth(S, kPortDerivatives, kNumStates);
    ssSetOutputPortWidth(S, kPortMode, 1);
    ssSetNumRWork(S, 0);
    ssSetNumContStates(S, kNumStates);
    // The mode is a discrete state, so it stays constant while the solver integrates and changes
    // only in mdlUpdate.
    ssSetNumDiscStates(S, 1);
    ssSetOptions(S, 2);
}

static void mdlInitializeSampleTimes(SimStruct* S) { set_continuous_sample_time(S); }

#define MDL_INITIALIZE_CONDITIONS
// The order matters: the library is opened first because the fluid names are read with its
// function. The host's states are written only after every check has passed, so a refused
// parameter leaves them untouched.
static void mdlInitializeConditions(SimStruct* S) {
    DialogFields fields(S, "Evaporator", error_message);
    if (!open_block_property_library(fields, &lib_handle, &CPPtr) || !read_exchanger(fields)) return;
    if (!read_fluid_parameter(fields, lib_handle, CPPtr, kParamRefrigerant, "refrigerant name", params.refrigerant,
                              kNameLength) ||
        !read_fluid_parameter(fields, lib_handle, CPPtr, kParamSecondary, "secondary-fluid name", params.secondary,
                              kNameLength))
        return;
    if (!read_simulation(fields)) return;
    double x0[kNumStates];
    double mode = 0.0;
    if (!read_initial(fields, x0, &mode)) return;
    // The parameters have just been read again and are not in the memo key, so an evaluation from
    // an earlier run could otherwise match and be reused with old geometry or fluids.
    memo.valid = false;
    real_T* x = ssGetContStates(S);
    for (int i = 0; i < kNumStates; ++i) x[i] = x0[i];
    ssGetRealDiscStates(S)[0] = mode;
    // Clears the signals, states and derivatives ports. This also gives Y_switch_mismatch its
    // starting value of zero, which stays until a switch is attempted.
    for (int port = 0; port < 3; ++port) {
        real_T* y = ssGetOutputPortRealSignal(S, port);
        for (int i = 0; i < ssGetOutputPortWidth(S, port); ++i) y[i] = 0.0;
    }
    // The mode port is written here and on a completed switch; mdlOutputs does not refresh it.
    ssGetOutputPortRealSignal(S, kPortMode)[0] = mode;
}

static void mdlOutputs(SimStruct* S, int_T tid) {
    (void)tid;
    double ref_in[kNumRefrigerantInputs], sec_in[kNumSecondaryInputs];
    gather_inputs(S, ref_in, sec_in);
    const real_T* x = ssGetContStates(S);
    const double mode = ssGetRealDiscStates(S)[0];
    // Usually computes the point that mdlDerivatives then finds in the memo.
    const Evaluation& ev = evaluation_at(mode, x, ref_in, sec_in);
    const bool flooded = mode == kFlooded;
    const double latent = ev.sat.h_v - ev.sat.h_l;

    real_T* y = ssGetOutputPortRealSignal(S, kPortSignals);
    y[Y_P] = x[kP];
    y[Y_T_sat] = ev.sat.T_sat;
    y[Y_h_out] = x[kHOut];
    y[Y_T_out] = ev.T_out;
    y[Y_superheat] = flooded ? 0.0 : ev.T_out - ev.sat.T_sat;
    // When flooded, the quality is the outlet enthalpy's position between saturated liquid and
    // vapour. With h_l = 200, h_v = 400 and h_out = 350 it is 150 / 200 = 0.75. The flooded branch
    // does not clip it to the range 0 to 1.
    y[Y_x_out] = flooded ? (x[kHOut] - ev.sat.h_l) / latent
                         : titulo_vapor_refrigerante(params.refrigerant, CPPtr, lib_handle, x[kP], x[kHOut]);
    y[Y_L1] = ev.L1;
    y[Y_L2] = 1.0 - ev.L1;
    y[Y_Q1] = ev.q.Q1;
    y[Y_Q2] = ev.q.Q2;
    y[Y_Q_total] = ev.q.Q1 + ev.q.Q2;
    y[Y_T_sec_out] = ev.q.T_sec_out;
    y[Y_T_sec_1] = ev.q.T_sec_1;
    y[Y_T_sec_2] = ev.q.T_sec_2;
    y[Y_M] = ev.inv.M;
    y[Y_U] = ev.inv.U;
    y[Y_x_in] = ev.x_in;
    y[Y_gamma_target] = ev.gamma_target;
    // Y_switch_mismatch is written by the update step.
    real_T* ys = ssGetOutputPortRealSignal(S, kPortStates);
    for (int i = 0; i < kNumStates; ++i) ys[i] = x[i];
}

#define MDL_UPDATE
// Asks next_mode for the configuration, lets hand_over compute matching states, and commits states
// and mode together only if that succeeded.
static void mdlUpdate(SimStruct* S, int_T tid) {
    (void)tid;
    real_T* x = ssGetContStates(S);
    real_T* mode = ssGetRealDiscStates(S);
    const Fluids f = fluids_of(params, CPPtr);
    const double to = next_mode(params, f, mode[0], x);
    if (to == mode[0]) return;
    // A separate buffer keeps the live states intact until the hand-over is known to be accepted.
    double x_new[kNumStates];
    const double mismatch = hand_over(params, f, mode[0], to, x, x_new);
    // Stored before the sign test, so a refused switch is visible as a negative value. It remains
    // on the port until the next attempt or initialisation.
    ssGetOutputPortRealSignal(S, kPortSignals)[Y_switch_mismatch] = mismatch;
    if (mismatch < 0.0) return;  // no state of the new configuration holds this inventory: stay
    for (int i = 0; i < kNumStates; ++i) x[i] = x_new[i];
    mode[0] = to;
    ssGetOutputPortRealSignal(S, kPortMode)[0] = to;
    // The states have just jumped, so the solver must drop the history it built from the old
    // trajectory.
    ssSetSolverNeedsReset(S);
}

#define MDL_DERIVATIVES
static void mdlDerivatives(SimStruct* S) {
    double ref_in[kNumRefrigerantInputs], sec_in[kNumSecondaryInputs];
    gather_inputs(S, ref_in, sec_in);
    const real_T* x = ssGetContStates(S);
    const double mode = ssGetRealDiscStates(S)[0];
    // In a mode other than 1 or 2 these zeros go out unchanged, so the states are held and no
    // evaluation is made.
    double dxdt[kNumStates] = {0.0, 0.0, 0.0, 0.0};
    if (mode == kTwoZones || mode == kFlooded) {
        const Evaluation& ev = evaluation_at(mode, x, ref_in, sec_in);
        evaporator_rates(dxdt, params, ev, mode, x, ref_in);
    }
    real_T* dx = ssGetdX(S);
    real_T* y2 = ssGetOutputPortRealSignal(S, kPortDerivatives);
    // The same value goes to the solver and to the derivatives port, so the port shows exactly
    // what is integrated.
    for (int i = 0; i < kNumStates; ++i) dx[i] = y2[i] = dxdt[i];
}

static void mdlTerminate(SimStruct* S) {
    (void)S;
    close_property_library(lib_handle);
    lib_handle = nullptr;
}

#include "sfunction_entry.hpp"

// The refrigerant held, from the states and the mode alone (the inputs do not enter).
BLOCK_EXPORT const char* refsimBlockInventory(const SimStruct* S, const double* cont_states, const double* disc_states,
                                              const double* const* inputs, BlockInventory* inventory) {
    (void)S;
    (void)inputs;
    const double mode = disc_states[0];
    if (!(mode == kTwoZones || mode == kFlooded)) return "Evaporator: no inventory in a mode other than 1 or 2";
    if (CPPtr == nullptr) return "Evaporator: the property library is not open";
    const Fluids f = fluids_of(params, CPPtr);
    const double* x = cont_states;
    const Saturation s = saturation_at(f, x[kP]);
    const TwoPhaseZone z1 = two_phase_zone(s, x[kGamma]);
    const bool flooded = mode == kFlooded;
    // A flooded tube has no superheated zone, so the outlet enthalpy is not used and an empty
    // placeholder is passed on instead.
    const SuperheatedZone z2 = flooded ? SuperheatedZone{} : superheated_zone(f, s, x[kHOut]);
    const double L1 = flooded ? 1.0 : x[kL1];
    const Inventory inv = inventory_of(params.volume, mode, L1, x[kP], z1, z2);
    // Checked before anything is written, so on this error the caller's inventory record is
    // unchanged.
    if (!std::isfinite(inv.M) || !std::isfinite(inv.U)) return "Evaporator: the inventory is not finite at these states";
    inventory->mass = inv.M;
    inventory->internal_energy = inv.U;
    inventory->num_zones = flooded ? 1 : 2;
    // The zone volumes add up to the tube volume. With volume 0.002 and L1 = 0.7 the zones get
    // 0.0014 and 0.0006; flooded, L1 is 1 and this zone takes it all.
    inventory->zones[0] = {params.volume * L1, z1.rho, z1.h};
    if (!flooded) inventory->zones[1] = {params.volume * (1.0 - L1), z2.rho, z2.h};
    return nullptr;
}

// The states the switch from disc_states[0] to new_disc_states[0] hands over: the update step's
// hand-over, which keeps the inventory and the energy.
BLOCK_EXPORT const char* refsimBlockSwitchStates(const SimStruct* S, const double* cont_states,
                                                 const double* disc_states, const double* const* inputs,
                                                 const double* new_disc_states, double* new_cont_states) {
    (void)S;
    (void)inputs;
    if (CPPtr == nullptr) return "Evaporator: the property library is not open";
    const Fluids f = fluids_of(params, CPPtr);
    // A negative result signals refusal, the same convention mdlUpdate relies on. The new states
    // go straight into the caller's array, which should be used only when the function returns
    // null.
    if (hand_over(params, f, disc_states[0], new_disc_states[0], cont_states, new_cont_states) < 0.0)
        return "Evaporator: no state of the new configuration holds this inventory";
    return nullptr;
}
