// The engine API in one run: the example engine/README.md and refsim/engine.hpp point to.  It is built
// with the engine and run by the tests (from the source folder, with the plug-ins of the build), so it
// stays true to the API.
//
//   build/release/bin/engine_api_example build/release/bin/plugins
#include <cstdio>

#include "refsim/engine.hpp"

int main(int argc, char** argv) {
    const char* plugins = argc > 1 ? argv[1] : "build/release/bin/plugins";
    try {
        refsim::Model model = refsim::load_model("examples/air_cooled_inport.json");  // or parse_model(text, path)
        refsim::set_parameter(model, "cond.alfa2", 130.0);          // any numeric field, by name (parameters.hpp)
        refsim::RunOverrides overrides;                              // what a front end changes, checked once
        overrides.output_interval = 1.0;
        refsim::RunSettings settings = refsim::settings_of(model, overrides);  // stop time, solver, logging
        refsim::Simulation sim(model, settings, {plugins});
        sim.initialize();                                           // blocks initialised, first step at t = 0
        sim.advance_to(100.0);                                      // whole major steps, ending exactly at 100 s
        const double flow[] = {0.40};
        sim.set_input("m_sec", flow);                               // an Inport, from this step on
        refsim::Snapshot saved = sim.snapshot();                    // restore(saved) continues bit for bit
        sim.run_to_end();
        std::printf("%g Pa\n", sim.signal("cond.P"));               // any output, input or state by name
        refsim::RunResult r = sim.finish();                         // terminates the blocks; r.summary, r.notes
        for (const refsim::BlockCharge& c : r.charges)              // blocks with an inventory entry point
            std::printf("%s: %.1f g at the start, %.1f g at the end\n", c.block.c_str(), c.mass_start * 1e3,
                        c.mass_end * 1e3);
        (void)saved;
        return r.ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}
