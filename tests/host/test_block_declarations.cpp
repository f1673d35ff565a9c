// What a block declares is checked before the host allocates anything for it: more ports than a block
// record holds, and port widths, state counts and work vectors beyond the limit, are refused with a
// message naming the block and the declaration.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "block_instance.hpp"
#include "block_limits.hpp"

#define BLOCK_HOST_NO_ENTRY_POINTS
#include "sfunction_entry.hpp"

namespace {

// The declaration the test block makes in mdlInitializeSizes, on top of one input and one output port.
std::function<void(SimStruct*)> g_declare;

void declaring_entry(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 2) return;
    auto* S = static_cast<SimStruct*>(prhs[0]->pointer);
    if (static_cast<int>(prhs[1]->real[0]) != kRequestInitializeSizes) return;
    ssSetNumSFcnParams(S, 0);
    ssSetNumInputPorts(S, 1);
    ssSetInputPortWidth(S, 0, 1);
    ssSetNumOutputPorts(S, 1);
    ssSetOutputPortWidth(S, 0, 1);
    g_declare(S);
}

TEST(BlockDeclarations, BeyondTheLimitsAreRefusedBeforeAllocation) {
    const int beyond = host::limits::kBlockVector + 1;
    const std::string limit = " is beyond the limit of " + std::to_string(host::limits::kBlockVector);
    struct Case {
        std::function<void(SimStruct*)> declare;
        std::string message;
    };
    const Case cases[] = {
        {[&](SimStruct* S) { ssSetOutputPortWidth(S, 0, beyond); }, "width of output port 0 " + std::to_string(beyond) + limit},
        {[&](SimStruct* S) { ssSetInputPortWidth(S, 0, beyond); }, "width of input port 0 " + std::to_string(beyond) + limit},
        {[&](SimStruct* S) { ssSetNumContStates(S, beyond); }, "number of continuous states " + std::to_string(beyond) + limit},
        {[&](SimStruct* S) { ssSetNumDiscStates(S, beyond); }, "number of discrete states " + std::to_string(beyond) + limit},
        {[&](SimStruct* S) { ssSetNumRWork(S, beyond); }, "RWork length " + std::to_string(beyond) + limit},
        {[](SimStruct* S) { ssSetNumRWork(S, -1); }, "negative RWork length"},
        // The setters refuse more than kMaxBlockPorts; a block that writes its record directly does not.
        {[](SimStruct* S) { S->num_output_ports = kMaxBlockPorts + 1; },
         "more than " + std::to_string(kMaxBlockPorts) + " input or output ports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        g_declare = c.declare;
        host::BlockInstance block("Declarer", "d", &declaring_entry, {});
        try {
            block.initialize_sizes();
            ADD_FAILURE() << "accepted";
        } catch (const host::HostError& e) {
            EXPECT_EQ(std::string(e.what()), "Declarer 'd': " + c.message);
        }
    }
    // At the limit, a declaration is accepted.
    g_declare = [](SimStruct* S) { ssSetOutputPortWidth(S, 0, host::limits::kBlockVector); };
    host::BlockInstance block("Declarer", "d", &declaring_entry, {});
    EXPECT_NO_THROW(block.initialize_sizes());
    EXPECT_EQ(block.output_width(0), host::limits::kBlockVector);
}

}  // namespace
