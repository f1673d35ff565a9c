// Recorder: a test block that writes every callback it receives to a log file and can be told to
// misbehave, for checking how the simulator drives blocks.
//
// One structure parameter; every field is optional:
//   log           file the callbacks are appended to, one line each: "<block> <callback> <t> <x>"
//   states        number of continuous states, 0 or 1 (default 1)
//   inputs        1: one input port of width 1 (default), 0: none
//   feedthrough   1: the input has direct feedthrough (default), 0: not
//   x0            initial state (default 1)
//   decay         dx/dt = -decay * x + u (default 1)
//   scale         kept in a module-wide variable at initialisation and shown on output element 1
//   jump_at, jump_to   the first update at t >= jump_at sets the state to jump_to
//   floor_to      a derivative call that finds x <= 0 sets the state to floor_to
//   nan_output_at, nan_derivative_at   from that time on, output element 0 / the derivative is NaN
//   fail_at_init  message set as error status by the initial-condition step
//   mode_switch_at   the first update at t >= mode_switch_at moves the discrete state from 1 to 2
//   failed_from, failed_to   output element 3 is -1 (a failure sentinel) for failed_from <= t < failed_to
// Output port 0, width 4: the state (or, without states, the input), the scale, the discrete state
// (written by the update step too), the sentinel element.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "block_host.hpp"

namespace {

// Module-wide, as a block's records are: separate per loaded copy of this library only.
double g_scale = 0.0;
char g_message[256];

const mxArray* config(const SimStruct* S) { return ssGetSFcnParam(S, 0); }

double field(const SimStruct* S, const char* name, double fallback) {
    const double* p = mxGetPr(mxGetField(config(S), 0, name));
    return p ? p[0] : fallback;
}

bool has_field(const SimStruct* S, const char* name) { return mxGetField(config(S), 0, name) != nullptr; }

void record(const SimStruct* S, const char* callback) {
    char path[512];
    if (mxGetString(mxGetField(config(S), 0, "log"), path, sizeof path) != 0 || path[0] == '\0') return;
    std::FILE* f = std::fopen(path, "a");
    if (f == nullptr) return;
    const double x = ssGetNumContStates(S) > 0 && ssGetContStates(S) ? ssGetContStates(S)[0] : 0.0;
    std::fprintf(f, "%s %s %.17g %.17g\n", ssGetPath(S), callback, ssGetT(S), x);
    std::fclose(f);
}

double input(const SimStruct* S) { return ssGetNumInputPorts(S) > 0 ? *ssGetInputPortRealSignalPtrs(S, 0)[0] : 0.0; }

}  // namespace

static void mdlInitializeSizes(SimStruct* S) {
    ssSetNumSFcnParams(S, 1);
    if (ssGetNumSFcnParams(S) != ssGetSFcnParamsCount(S)) return;
    const bool inputs = field(S, "inputs", 1.0) != 0.0;
    if (!ssSetNumInputPorts(S, inputs ? 1 : 0)) return;
    if (inputs) {
        ssSetInputPortWidth(S, 0, 1);
        ssSetInputPortDirectFeedThrough(S, 0, field(S, "feedthrough", 1.0) != 0.0 ? 1 : 0);
    }
    if (!ssSetNumOutputPorts(S, 1)) return;
    ssSetOutputPortWidth(S, 0, 4);
    ssSetNumContStates(S, static_cast<int>(field(S, "states", 1.0)));
    ssSetNumDiscStates(S, 1);
    ssSetNumRWork(S, 2);  // 0: jumped, 1: mode switched
    record(S, "sizes");
}

static void mdlInitializeSampleTimes(SimStruct* S) {
    ssSetSampleTime(S, 0, CONTINUOUS_SAMPLE_TIME);
    ssSetOffsetTime(S, 0, 0.0);
    record(S, "sample_times");
}

#define MDL_START
static void mdlStart(SimStruct* S) { record(S, "start"); }

#define MDL_INITIALIZE_CONDITIONS
static void mdlInitializeConditions(SimStruct* S) {
    record(S, "init");
    if (has_field(S, "fail_at_init")) {
        mxGetString(mxGetField(config(S), 0, "fail_at_init"), g_message, sizeof g_message);
        ssSetErrorStatus(S, g_message);
        return;
    }
    g_scale = field(S, "scale", 0.0);
    // The options read during the run, looked up once here: a field the block does not look up by the
    // end of its initialisation is noted as one it does not read.
    for (const char* name : {"nan_output_at", "failed_from", "failed_to", "jump_at", "jump_to", "mode_switch_at", "floor_to",
                             "decay", "nan_derivative_at"})
        has_field(S, name);
    if (ssGetNumContStates(S) > 0) ssGetContStates(S)[0] = field(S, "x0", 1.0);
    ssGetRealDiscStates(S)[0] = 1.0;
    ssGetRWork(S)[0] = ssGetRWork(S)[1] = 0.0;
}

static void mdlOutputs(SimStruct* S, int_T) {
    record(S, "outputs");
    double* y = ssGetOutputPortRealSignal(S, 0);
    y[0] = ssGetNumContStates(S) > 0 ? ssGetContStates(S)[0] : input(S);
    if (has_field(S, "nan_output_at") && ssGetT(S) >= field(S, "nan_output_at", 0.0)) y[0] = std::nan("");
    y[1] = g_scale;
    y[2] = ssGetRealDiscStates(S)[0];
    const double t = ssGetT(S);
    y[3] = has_field(S, "failed_from") && t >= field(S, "failed_from", 0.0) && t < field(S, "failed_to", 0.0) ? -1.0 : 0.0;
}

#define MDL_UPDATE
static void mdlUpdate(SimStruct* S, int_T) {
    record(S, "update");
    const double t = ssGetT(S);
    if (has_field(S, "jump_at") && ssGetRWork(S)[0] == 0.0 && t >= field(S, "jump_at", 0.0)) {
        ssGetRWork(S)[0] = 1.0;
        ssGetContStates(S)[0] = field(S, "jump_to", 0.0);
    }
    if (has_field(S, "mode_switch_at") && ssGetRWork(S)[1] == 0.0 && t >= field(S, "mode_switch_at", 0.0)) {
        ssGetRWork(S)[1] = 1.0;
        ssGetRealDiscStates(S)[0] = 2.0;
    }
    ssGetOutputPortRealSignal(S, 0)[2] = ssGetRealDiscStates(S)[0];
}

#define MDL_DERIVATIVES
static void mdlDerivatives(SimStruct* S) {
    if (ssGetNumContStates(S) == 0) return;
    double* x = ssGetContStates(S);
    if (has_field(S, "floor_to") && x[0] <= 0.0) x[0] = field(S, "floor_to", 0.0);
    record(S, "derivatives");
    double dx = -field(S, "decay", 1.0) * x[0] + input(S);
    if (has_field(S, "nan_derivative_at") && ssGetT(S) >= field(S, "nan_derivative_at", 0.0)) dx = std::nan("");
    ssGetdX(S)[0] = dx;
}

static void mdlTerminate(SimStruct* S) { record(S, "terminate"); }

#include "sfunction_entry.hpp"
