// `refsim fmu`: a model, or one plug-in block, exported as an FMU (fmu/export.hpp).
//
//   refsim fmu MODEL.json -o NAME.fmu [--fmi 2|3] [--interface both|cs|me] [--plugin-path DIR]
//   refsim fmu --block Condenser -o condenser.fmu [--example MODEL.json]
#pragma once

#include <filesystem>
#include <vector>

#include <CLI/CLI.hpp>

// Adds the subcommand to `app`; run_fmu_command does the export once it is parsed.
CLI::App* add_fmu_command(CLI::App& app);
// The plug-in folders of the program (--plugin-path first); returns the exit status.
int run_fmu_command(const std::filesystem::path& program_folder, const std::vector<std::filesystem::path>& default_plugins);
