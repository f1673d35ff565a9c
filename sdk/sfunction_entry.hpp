// Entry points of a plug-in block.
//
// Included once, at the end of a block source, after its callbacks.  The host calls mexFunction with
// two right-hand arguments: the block record (a pointer array) and the request (a 1x1 double holding a
// BlockRequest code); mexFunction routes the request to the block's callback.  A block marks the
// optional callbacks it has by defining MDL_START, MDL_INITIALIZE_CONDITIONS, MDL_UPDATE and
// MDL_DERIVATIVES before it includes this file.
#pragma once

#include "block_host.hpp"

enum BlockRequest {
    kRequestInitializeSizes = 0,
    kRequestInitializeSampleTimes = 1,
    kRequestStart = 2,
    kRequestInitializeConditions = 3,
    kRequestOutputs = 4,
    kRequestUpdate = 5,
    kRequestDerivatives = 6,
    kRequestTerminate = 9,
    kRequestHasCallback = 10,  // asks whether the callback named by the third argument exists
};

#if defined(_WIN32)
#define BLOCK_EXPORT extern "C" __declspec(dllexport)
#else
#define BLOCK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifndef BLOCK_HOST_NO_ENTRY_POINTS

namespace block_entry_detail {
inline bool has_callback(int request) {
    switch (request) {
        case kRequestInitializeSizes:
        case kRequestInitializeSampleTimes:
        case kRequestOutputs:
        case kRequestTerminate:
            return true;
#ifdef MDL_START
        case kRequestStart:
            return true;
#endif
#ifdef MDL_INITIALIZE_CONDITIONS
        case kRequestInitializeConditions:
            return true;
#endif
#ifdef MDL_UPDATE
        case kRequestUpdate:
            return true;
#endif
#ifdef MDL_DERIVATIVES
        case kRequestDerivatives:
            return true;
#endif
        default:
            return false;
    }
}
}  // namespace block_entry_detail

// plhs[0], when the host asks with kRequestHasCallback, receives 1.0 or 0.0.
BLOCK_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 2 || prhs == nullptr || prhs[0] == nullptr || prhs[0]->class_id != mxPOINTER_CLASS) return;
    const double* code = mxGetPr(prhs[1]);
    if (code == nullptr) return;
    auto* S = static_cast<SimStruct*>(prhs[0]->pointer);
    const int request = static_cast<int>(*code);
    switch (request) {
        case kRequestInitializeSizes: mdlInitializeSizes(S); break;
        case kRequestInitializeSampleTimes: mdlInitializeSampleTimes(S); break;
#ifdef MDL_START
        case kRequestStart: mdlStart(S); break;
#endif
#ifdef MDL_INITIALIZE_CONDITIONS
        case kRequestInitializeConditions: mdlInitializeConditions(S); break;
#endif
        case kRequestOutputs: mdlOutputs(S, 0); break;
#ifdef MDL_UPDATE
        case kRequestUpdate: mdlUpdate(S, 0); break;
#endif
#ifdef MDL_DERIVATIVES
        case kRequestDerivatives: mdlDerivatives(S); break;
#endif
        case kRequestTerminate: mdlTerminate(S); break;
        case kRequestHasCallback:
            if (nrhs >= 3 && nlhs >= 1 && plhs != nullptr && plhs[0] != nullptr) {
                const double* which = mxGetPr(prhs[2]);
                if (which != nullptr && mxGetPr(plhs[0]) != nullptr)
                    mxGetPr(plhs[0])[0] = block_entry_detail::has_callback(static_cast<int>(*which)) ? 1.0 : 0.0;
            }
            break;
        default: break;
    }
}

BLOCK_EXPORT void mexfilerequiredapiversion(unsigned int* built_by_rel, unsigned int* target_api_ver) {
    if (built_by_rel) *built_by_rel = kBlockHostApiVersion;
    if (target_api_ver) *target_api_ver = kBlockHostApiVersion;
}

#endif  // BLOCK_HOST_NO_ENTRY_POINTS
