// The block record and its accessors: what a plug-in block sees of the host.
//
// Every callback of a block receives a SimStruct.  During mdlInitializeSizes the block declares its
// dialog-parameter count, ports, states, work vector and option word; the host then allocates every
// buffer and wires the inputs before it calls the other callbacks.  All buffers belong to the host.
// Declarations only store numbers, so a block never allocates anything in the record; the limits below
// bound what a block may declare.
#pragma once

#include <cstddef>

#include "mx_array.hpp"

typedef double real_T;
typedef int int_T;
typedef unsigned int uint_T;
typedef double time_T;
typedef bool boolean_T;
typedef const real_T* const* InputRealPtrsType;  // one pointer per input element

#define CONTINUOUS_SAMPLE_TIME 0.0
#define DYNAMICALLY_SIZED (-1)

// Version of this block interface; a plug-in reports it through mexfilerequiredapiversion and the host
// refuses a plug-in built against another version.
constexpr unsigned int kBlockHostApiVersion = 0x00010000u;

constexpr int kMaxBlockPorts = 32;       // input or output ports a block may declare
constexpr int kMaxBlockSampleTimes = 4;  // sample-time entries kept per block

struct SimStructPort {
    int width = 0;
    int direct_feedthrough = 0;
};

struct SimStruct {
    // Identity, set by the host: block type ("Condenser") and instance name ("cond").
    const char* block_type = "";
    const char* block_name = "";

    // Dialog parameters as the model gives them.
    int sfcn_params_count = 0;
    const mxArray* const* sfcn_params = nullptr;

    // Declared by the block in mdlInitializeSizes (-1: not declared).
    int num_sfcn_params = -1;
    int num_input_ports = -1;
    int num_output_ports = -1;
    SimStructPort input_ports[kMaxBlockPorts];
    SimStructPort output_ports[kMaxBlockPorts];
    int num_cont_states = 0;
    int num_disc_states = 0;
    int num_rwork = 0;
    int num_sample_times = 1;
    uint_T options = 0;

    // Sample-time entries, filled by mdlInitializeSampleTimes.
    time_T sample_time[kMaxBlockSampleTimes] = {};
    time_T offset_time[kMaxBlockSampleTimes] = {};

    // Buffers, allocated and wired by the host after mdlInitializeSizes.
    InputRealPtrsType input_ptrs[kMaxBlockPorts] = {};
    real_T* outputs[kMaxBlockPorts] = {};
    real_T* cont_states = nullptr;
    real_T* derivatives = nullptr;
    real_T* disc_states = nullptr;
    real_T* rwork = nullptr;

    // Simulation time of the current call.
    time_T t = 0.0;

    // Set by a block that cannot go on: the host stops the run with this message.
    const char* error_status = nullptr;
    // Set by a block that changed its continuous states outside the derivative callback.
    bool solver_needs_reset = false;
};

// ---- identity and time ---------------------------------------------------------------------------------
inline const char* ssGetPath(const SimStruct* S) { return S->block_name; }
inline const char* ssGetBlockType(const SimStruct* S) { return S->block_type; }
inline time_T ssGetT(const SimStruct* S) { return S->t; }

// ---- dialog parameters ---------------------------------------------------------------------------------
inline void ssSetNumSFcnParams(SimStruct* S, int n) { S->num_sfcn_params = n; }
inline int ssGetNumSFcnParams(const SimStruct* S) { return S->num_sfcn_params; }
inline int ssGetSFcnParamsCount(const SimStruct* S) { return S->sfcn_params_count; }
inline const mxArray* ssGetSFcnParam(const SimStruct* S, int i) {
    return (i >= 0 && i < S->sfcn_params_count) ? S->sfcn_params[i] : nullptr;
}

// ---- ports -----------------------------------------------------------------------------------------------
inline bool ssSetNumInputPorts(SimStruct* S, int n) {
    if (n < 0 || n > kMaxBlockPorts) return false;
    S->num_input_ports = n;
    return true;
}
inline bool ssSetNumOutputPorts(SimStruct* S, int n) {
    if (n < 0 || n > kMaxBlockPorts) return false;
    S->num_output_ports = n;
    return true;
}
inline int ssGetNumInputPorts(const SimStruct* S) { return S->num_input_ports; }
inline int ssGetNumOutputPorts(const SimStruct* S) { return S->num_output_ports; }
inline bool ssSetInputPortWidth(SimStruct* S, int port, int width) {
    if (port < 0 || port >= kMaxBlockPorts) return false;
    S->input_ports[port].width = width;
    return true;
}
inline bool ssSetOutputPortWidth(SimStruct* S, int port, int width) {
    if (port < 0 || port >= kMaxBlockPorts) return false;
    S->output_ports[port].width = width;
    return true;
}
inline void ssSetInputPortDirectFeedThrough(SimStruct* S, int port, int dft) {
    if (port >= 0 && port < kMaxBlockPorts) S->input_ports[port].direct_feedthrough = dft;
}
inline int ssGetInputPortWidth(const SimStruct* S, int port) { return S->input_ports[port].width; }
inline int ssGetOutputPortWidth(const SimStruct* S, int port) { return S->output_ports[port].width; }
inline int ssGetInputPortDirectFeedThrough(const SimStruct* S, int port) {
    return S->input_ports[port].direct_feedthrough;
}
inline InputRealPtrsType ssGetInputPortRealSignalPtrs(const SimStruct* S, int port) {
    return S->input_ptrs[port];
}
inline real_T* ssGetOutputPortRealSignal(const SimStruct* S, int port) { return S->outputs[port]; }

// ---- states and work vector ------------------------------------------------------------------------------
inline void ssSetNumContStates(SimStruct* S, int n) { S->num_cont_states = n; }
inline void ssSetNumDiscStates(SimStruct* S, int n) { S->num_disc_states = n; }
inline void ssSetNumRWork(SimStruct* S, int n) { S->num_rwork = n; }
inline int ssGetNumContStates(const SimStruct* S) { return S->num_cont_states; }
inline int ssGetNumDiscStates(const SimStruct* S) { return S->num_disc_states; }
inline int ssGetNumRWork(const SimStruct* S) { return S->num_rwork; }
inline real_T* ssGetContStates(const SimStruct* S) { return S->cont_states; }
inline real_T* ssGetdX(const SimStruct* S) { return S->derivatives; }
inline real_T* ssGetRealDiscStates(const SimStruct* S) { return S->disc_states; }
inline real_T* ssGetDiscStates(const SimStruct* S) { return S->disc_states; }
inline real_T* ssGetRWork(const SimStruct* S) { return S->rwork; }

// ---- sample times and options -----------------------------------------------------------------------------
inline void ssSetNumSampleTimes(SimStruct* S, int n) {
    S->num_sample_times = (n < 1) ? 1 : (n > kMaxBlockSampleTimes ? kMaxBlockSampleTimes : n);
}
inline int ssGetNumSampleTimes(const SimStruct* S) { return S->num_sample_times; }
inline void ssSetSampleTime(SimStruct* S, int i, time_T period) {
    if (i >= 0 && i < kMaxBlockSampleTimes) S->sample_time[i] = period;
}
inline void ssSetOffsetTime(SimStruct* S, int i, time_T offset) {
    if (i >= 0 && i < kMaxBlockSampleTimes) S->offset_time[i] = offset;
}
inline time_T ssGetSampleTime(const SimStruct* S, int i) { return S->sample_time[i]; }
inline time_T ssGetOffsetTime(const SimStruct* S, int i) { return S->offset_time[i]; }
inline void ssSetOptions(SimStruct* S, uint_T options) { S->options = options; }
inline uint_T ssGetOptions(const SimStruct* S) { return S->options; }

// ---- errors and solver ----------------------------------------------------------------------------------
// The message must outlive the call (a string literal or a buffer of the block's own).
inline void ssSetErrorStatus(SimStruct* S, const char* message) { S->error_status = message; }
inline const char* ssGetErrorStatus(const SimStruct* S) { return S->error_status; }
inline void ssSetSolverNeedsReset(SimStruct* S) { S->solver_needs_reset = true; }
