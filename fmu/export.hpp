// Export of a model, or of one plug-in block, as an FMU archive.
//
//   NAME.fmu
//     modelDescription.xml
//     binaries/linux64/ (FMI 2.0) or binaries/x86_64-linux/ (FMI 3.0)
//       NAME.so                      the adapter: FMI entry points over the engine, SUNDIALS inside
//       Condenser.so, Condenser.ports.json, ...   the plug-ins the model uses, with their port descriptions
//       Frevalt_files/libCoolProp.so  the property library, which the plug-ins find beside themselves
//     resources/model.json           the model, its tables under resources/tables/
//     resources/refsim_fmu.json      the variable table the adapter serves
//     documentation/licenses/        CoolProp, SUNDIALS, the FMI headers
//
// One block: a model of that block alone, one Inport per input element and one Outport per output
// element (named as the block's port description names them, "m_in", "P"), its dialog parameters from
// an example model, and the example's input values at t = 0 as the inputs' start values.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace refsim::fmu {

struct ExportOptions {
    std::filesystem::path model;          // the model file; empty with block_type
    std::string block_type;               // export this plug-in block alone ("Condenser")
    std::filesystem::path example;        // the model the block is taken from (its first block of that type)
    std::filesystem::path output;         // NAME.fmu
    int fmi_version = 2;                  // 2 or 3
    bool co_simulation = true, model_exchange = true;
    std::vector<std::filesystem::path> plugin_folders;
    std::filesystem::path adapter;        // the adapter library (bin/fmu/refsim_fmu.so)
    std::filesystem::path licenses;       // folder of the licence texts shipped in documentation/licenses/
    // Empty: Frevalt_files/portable/libCoolProp.so (the portable build), else Frevalt_files/libCoolProp.so,
    // here, else beside the plug-ins.
    std::filesystem::path property_library;
    std::string generation_tool = "refsim";
};

// Writes the archive (through a temporary file beside it) and returns a one-line summary; throws
// std::runtime_error with one line on any problem.  `warnings` receives a line when a binary shipped
// needs more of the importer's machine than glibc 2.28 (a CoolProp that is not the portable build);
// documentation/externalDependencies.txt says what it needs either way.
std::string export_fmu(const ExportOptions& options, std::vector<std::string>* warnings = nullptr);

}  // namespace refsim::fmu
