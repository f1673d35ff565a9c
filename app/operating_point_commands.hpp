// `refsim steady` and `refsim linearize`: the steady operating point of a model, written as a model that
// starts there, and the linear model (A, B, C, D) at an operating point.
//
//   refsim steady MODEL.json [-o MODEL.steady.json] [--at T] [--charge KG]
//   refsim linearize MODEL.json [--at steady|T] -o lin.mat|lin.npz|lin.json
#pragma once

#include <filesystem>
#include <vector>

#include <CLI/CLI.hpp>

namespace refsim {

struct OperatingPointCommands {
    CLI::App* steady = nullptr;
    CLI::App* linearize = nullptr;
};

OperatingPointCommands add_operating_point_commands(CLI::App& app);
// Runs whichever of the two was parsed; returns the exit status (errors: one line on stderr).
int run_operating_point_command(const OperatingPointCommands& commands,
                                const std::vector<std::filesystem::path>& plugin_folders);

}  // namespace refsim
