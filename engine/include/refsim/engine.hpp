// The engine API: load a model, run it step by step, read and set its signals, snapshot and restore it.
//
// Every front end (the refsim program, the FMU, the Python package) drives the blocks through this API
// and nothing else: there is one run loop, in Simulation.
//
// engine/api_example.cpp shows the API in one run (load, set a parameter, initialise, advance, set an
// input, snapshot, finish); it is built and run with the tests.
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
