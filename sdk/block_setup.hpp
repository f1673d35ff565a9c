// The set-up steps plug-in blocks share: the declarations of an algebraic block (one input port, one
// output port), the continuous sample time, the property library opened with its failure as the block's
// error status, a fluid name read and checked against that library, and the refusal of a dialog value
// the block cannot run with.
//
//   static void mdlInitializeSizes(SimStruct* S) {
//       if (!declare_algebraic_ports(S, kNumParams, kNumInputs, kNumOutputs)) return;
//   }
//   static void mdlInitializeSampleTimes(SimStruct* S) { set_continuous_sample_time(S); }
//   static void mdlStart(SimStruct* S) {
//       DialogFields fields(S, "ExpansionValve", error_message);
//       open_block_property_library(fields, &lib_handle, &props);
//   }
//   ...
//   if (!refuse_unless(fields, Cd_A >= 0.0, 0, "Cd_A", Cd_A, "it must be zero or positive")) return false;
//
// Header-only, like the rest of the kit.
#pragma once

#include <cstddef>

#include "block_host.hpp"
#include "dialog_fields.hpp"
#include "fluid_names.hpp"
#include "property_library.hpp"

// Declares `num_params` dialog parameters, one input port of `inputs` elements with direct feedthrough
// and one output port of `outputs` elements.  False when the host's parameter count differs (the host
// reports the mismatch) or a port cannot be declared: the caller then declares nothing more.
inline bool declare_algebraic_ports(SimStruct* S, int num_params, int inputs, int outputs) {
    ssSetNumSFcnParams(S, num_params);
    if (ssGetNumSFcnParams(S) != ssGetSFcnParamsCount(S)) return false;
    if (!ssSetNumInputPorts(S, 1)) return false;
    ssSetInputPortWidth(S, 0, inputs);
    ssSetInputPortDirectFeedThrough(S, 0, 1);
    if (!ssSetNumOutputPorts(S, 1)) return false;
    ssSetOutputPortWidth(S, 0, outputs);
    ssSetOptions(S, 2);
    return true;
}

// One continuous sample time, no offset: the only kind the host runs.
inline void set_continuous_sample_time(SimStruct* S) {
    ssSetSampleTime(S, 0, CONTINUOUS_SAMPLE_TIME);
    ssSetOffsetTime(S, 0, 0.0);
}

// Opens the property library (property_library.hpp); a failure, with the places tried, becomes the
// block's error status.
inline bool open_block_property_library(DialogFields& fields, void** lib_handle, PropsSI_t* props) {
    char why[400];
    if (open_property_library(lib_handle, props, why, sizeof why)) return true;
    return fields.fail("%s", why);
}

// Text parameter `param` (`what` names it) into a buffer of `size` characters, refused unless the
// property library knows that fluid (fluid_names.hpp).  For the initialisation: the check allocates.
inline bool read_fluid_parameter(DialogFields& fields, void* lib_handle, PropsSI_t props, int param, const char* what,
                                 char* buffer, std::size_t size) {
    return fields.text_param(param, what, buffer, size) &&
           check_fluid_parameter(fields, lib_handle, props, param, what, buffer);
}

// A value the block cannot run with, refused naming the parameter and the field:
//   "<block>: parameter <param> field '<name>' is <value>; <rule>"
inline bool refuse_unless(DialogFields& fields, bool ok, int param, const char* name, double value, const char* rule) {
    if (ok) return true;
    return fields.fail("parameter %d field '%s' is %g; %s", param, name, value, rule);
}
