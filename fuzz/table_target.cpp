// Fuzz target of the Table block: the bytes are a table file.  A model with one Table block reads it
// and runs for one second with stops at its rows, so that the table is read, checked and interpolated
// at its breakpoints and between them.  A refusal (ModelError) or a stopped run is the expected answer
// to a bad table; any other exception, a crash, a leak or a hang is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "refsim/diagram.hpp"
#include "refsim/model.hpp"
#include "refsim/simulation.hpp"

namespace {

namespace fs = std::filesystem;

// The table file of this process, removed at exit.
const fs::path& table_file() {
    static const fs::path file = [] {
        const fs::path f = fs::temp_directory_path() / ("refsim-table-fuzz-" + std::to_string(getpid()) + ".csv");
        std::atexit([] { std::remove(table_file().c_str()); });
        return f;
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& file = table_file();
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        std::abort();
    }
    const std::string model_text = R"({"stop_time": 1, "solver": {"type": "euler", "fixed_step": 0.25},
        "blocks": {"t": {"type": "Table", "file": ")" + file.filename().string() + R"("}}})";
    try {
        const refsim::Model model = refsim::parse_model(model_text, file.parent_path() / "model.json");
        refsim::Diagram diagram(model, {});
        refsim::RunSettings settings;
        settings.stop_time = model.stop_time;
        settings.solver = model.solver;
        refsim::run_simulation(diagram, settings);  // reports its errors in its result, never throws
    } catch (const refsim::ModelError&) {
    }
    return 0;
}
