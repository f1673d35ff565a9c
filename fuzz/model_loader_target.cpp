// Fuzz target of the model loader: the bytes are a model file.  It is read and checked, its blocks are
// created, declared and wired, put in order, and evaluated once at t = 0 (outputs, derivatives, an
// update), as `refsim eval` does.  No library is loaded: plug-in block types are answered by stand-ins
// that declare the ports, states and work vector of the Condenser and the Compressor and compute
// nothing.  Table files are read from the examples folder only (a model naming another file is skipped),
// so that an input cannot make the target read devices or files outside the tree.
//
// A refusal (ModelError, HostError) is the expected answer to bad input; any other exception, a crash, a
// leak or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "refsim/diagram.hpp"
#include "eval.hpp"
#include "refsim/model.hpp"

#define BLOCK_HOST_NO_ENTRY_POINTS
#include "sfunction_entry.hpp"

namespace {

struct Shape {
    int parameters;
    std::vector<int> inputs, outputs;
    int states, disc_states, rwork;
};

const Shape kCondenser{5, {4, 3}, {21, 5, 5, 1}, 5, 1, 70};
const Shape kCompressor{3, {5}, {3}, 0, 0, 1};

template <const Shape& shape>
void stand_in_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 2) return;
    auto* S = static_cast<SimStruct*>(prhs[0]->pointer);
    const int request = static_cast<int>(prhs[1]->real[0]);
    if (request == kRequestInitializeSizes) {
        ssSetNumSFcnParams(S, shape.parameters);
        if (ssGetNumSFcnParams(S) != ssGetSFcnParamsCount(S)) return;
        ssSetNumInputPorts(S, static_cast<int>(shape.inputs.size()));
        for (std::size_t p = 0; p < shape.inputs.size(); ++p) {
            ssSetInputPortWidth(S, static_cast<int>(p), shape.inputs[p]);
            ssSetInputPortDirectFeedThrough(S, static_cast<int>(p), 1);
        }
        ssSetNumOutputPorts(S, static_cast<int>(shape.outputs.size()));
        for (std::size_t p = 0; p < shape.outputs.size(); ++p)
            ssSetOutputPortWidth(S, static_cast<int>(p), shape.outputs[p]);
        ssSetNumContStates(S, shape.states);
        ssSetNumDiscStates(S, shape.disc_states);
        ssSetNumRWork(S, shape.rwork);
    } else if (request == kRequestInitializeSampleTimes) {
        ssSetSampleTime(S, 0, CONTINUOUS_SAMPLE_TIME);
        ssSetOffsetTime(S, 0, 0.0);
    } else if (request == kRequestHasCallback && nrhs >= 3 && nlhs >= 1) {
        plhs[0]->real[0] = 1.0;
    }
}

host::MexFunction stand_in(const std::string& type) {
    if (type == "Condenser") return &stand_in_entry<kCondenser>;
    if (type == "Compressor") return &stand_in_entry<kCompressor>;
    return nullptr;
}

// Table files named by plain relative paths stay inside the model folder.
bool reads_only_the_model_folder(const refsim::Model& model) {
    for (const refsim::BlockDefinition& b : model.blocks) {
        if (b.type != "Table" || !b.definition.contains("file") || !b.definition.at("file").is_string()) continue;
        const std::string file = b.definition.at("file").get<std::string>();
        if (file.empty() || file[0] == '/' || file.find("..") != std::string::npos) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const refsim::Model model = refsim::parse_model(text, std::string(REFSIM_FUZZ_MODEL_FOLDER) + "/model.json");
        if (!reads_only_the_model_folder(model)) return 0;
        refsim::Diagram diagram(model, {}, &stand_in);
        refsim::evaluate_model(diagram, true);
    } catch (const refsim::ModelError&) {
    } catch (const host::HostError&) {
    }
    return 0;
}
