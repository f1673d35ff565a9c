// The engine API: load a model, run it step by step, read and set its signals, snapshot and restore it.
//
// Every front end (the refsim program, the FMU, the Python package) drives the blocks through this API
// and nothing else: there is one run loop, in Simulation.
//
//   refsim::Model model = refsim::load_model("examples/air_cooled_step.json");
//   refsim::set_parameter(model, "cond.alfa2", 2500.0);        // a numeric field of a block, by name
//   refsim::RunSettings settings = refsim::settings_of(model);  // stop time, solver, logging as the model says
//   refsim::Simulation sim(model, settings, {"build/release/bin/plugins"});
//   sim.initialize();                                          // blocks initialised, first step at t = 0
//   sim.advance_to(50.0);                                      // whole major steps, ending exactly at 50 s
//   double p = sim.signal("cond.P");
//   refsim::Snapshot saved = sim.snapshot();                   // the complete state at 50 s
//   sim.set_input("air_flow", {0.4});                          // an Inport block's value
//   sim.advance_to(300.0);
//   refsim::RunResult r = sim.finish();                        // terminates the blocks; r.summary, r.notes
//
// Errors are exceptions carrying one line: ModelError (the model file, its blocks and wiring, unknown
// names), host::HostError (a block's own error status), SimulationError (a solver failure or a non-finite
// value, with the time).  After a SimulationError the simulation keeps what it had logged; finish() still
// terminates the blocks and closes the results.
#pragma once

#include "refsim/model.hpp"
#include "refsim/parameters.hpp"
#include "refsim/run_overrides.hpp"
#include "refsim/simulation.hpp"
