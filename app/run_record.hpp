// The run record: what a report of a run needs beyond its results, written beside the results file as
// "<results>.run.json" (results.csv -> results.csv.run.json, so a .csv and a .mat of one name keep
// records of their own).
//
//   {"record": "refsim run record", "version": 1, "refsim": "0.1.0",
//    "model": {"file": "/abs/air_cooled_step.json", "description": "..."},
//    "results": "results_air_cooled_step.csv",
//    "settings": {"stop_time": 300, "output_interval": 1, "output_mode": "interpolate", "strict": false,
//                 "solver": {"type": "bdf", "rel_tol": 1e-4, "abs_tol": 1e-6, "max_step": 0, "fixed_step": 0.01,
//                            "locate_switches": true, "event_tol": 1e-6, "max_steps": 1e8}},
//    "properties": {"library": "/abs/Frevalt_files/libCoolProp.so", "coolprop_version": "6.6.0",
//                   "backends": ["HEOS"], "fluids": ["R134a", "Air"]},
//    "blocks": [{"name": "cond", "type": "Condenser"}, {"name": "air", "type": "Step", "builtin": true}],
//    "signals": [{"name": "cond.P", "unit": "Pa"}, {"name": "cond.dT_sub", "unit": "K", "difference": true},
//                {"name": "air"}, ...],                      logged order; unit when the port description gives one
//    "watched": [{"signal": "cond.L1_used", "kind": "sentinel", "meaning": "the superheated-length fit failed",
//                 "value": -1}, {"signal": "cond.mode", "kind": "mode", "meaning": "mode"}],
//    "run": {"ok": true, "interrupted": false, "end_time": 300, "error": "", "summary": "...", "notes": [...],
//            "major_steps": 306, "output_passes": 648, "derivative_passes": 647, "restarts": 1, "rows": 301,
//            "wall_seconds": 11.0, "real_time_factor": 27.3}}
//
// Units and the watched signals come from the plug-ins' port descriptions ("units", "differences",
// "sentinels", "mode"; see port_description.hpp), or the watched signals from the settings when they name
// any.  The CoolProp version is read through the property library the blocks open, found as they find
// it (the working folder, else beside the plug-in); it is opened here only when the model has plug-in
// blocks and it is not loaded any more.
#pragma once

#include <filesystem>

#include "refsim/diagram.hpp"
#include "refsim/model.hpp"
#include "refsim/simulation.hpp"

namespace refsim {

std::filesystem::path run_record_path(const std::filesystem::path& results);

Json run_record(const Model& model, const Diagram& diagram, const RunSettings& settings, const RunResult& result,
                const std::filesystem::path& results, double wall_seconds);

// Writes run_record(...) to run_record_path(results) as every file refsim makes is written (output_file.hpp):
// a reader never sees half a record, and a link at any of its names is never followed.  Throws
// std::runtime_error naming the file when it cannot be written.
void write_run_record(const Model& model, const Diagram& diagram, const RunSettings& settings,
                      const RunResult& result, const std::filesystem::path& results, double wall_seconds);

}  // namespace refsim
