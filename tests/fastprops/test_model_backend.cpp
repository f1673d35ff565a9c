// A model's "properties": {"backend": "BICUBIC&HEOS"} reaches the blocks through the front end: the
// Compressor's step on the tables is close to, and not the same as, its step on HEOS.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "front_end_folder.hpp"
#include "sim_support.hpp"

namespace {

using Json = nlohmann::json;

// Evaluates one Compressor fed by a Constant, first without properties and then with the tabular
// backend, and compares the two output vectors. Each run fills this template, writes it as
// model.json in the shared folder (replacing the previous one), runs eval there and parses the
// printed JSON.
const char* const kCompressorModel = R"({
  "stop_time": 1.0,
  %PROPERTIES%
  "blocks": {
    "comp": {"type": "Compressor", "parameters": [
      {"a": 50.0, "b": 1.2, "c": 0.05, "St": 1.0e-5, "UA_vsc": 1.0}, "R134a", 290000.0]},
    "in": {"type": "Constant", "value": [45.0, 1010487.0, 0.0056, 408000.0, 303.15]}
  },
  "connections": [{"from": "in:0", "to": "comp:0"}]})";

std::vector<double> compressor_outputs(const fastprops_test::FrontEndFolder& folder, const std::string& properties) {
    std::string text = kCompressorModel;
    // 12 is the length of the placeholder. The replacement brings its own trailing comma, so an
    // empty one still leaves valid JSON.
    text.replace(text.find("%PROPERTIES%"), 12, properties);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // run reads it.
    std::ofstream(folder.path() / "model.json") << text;
    const auto r = simtest::run_refsim({"eval", "model.json"}, folder.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (r.exit_code != 0) return {};
    return Json::parse(r.out).at("blocks").at("comp").at("outputs").at(0).get<std::vector<double>>();
}

TEST(ModelPropertyBackend, TabularStepIsCloseToHEOS) {
    fastprops_test::FrontEndFolder folder;
    const std::vector<double> heos = compressor_outputs(folder, "");
    const std::vector<double> tabular = compressor_outputs(folder, R"("properties": {"backend": "BICUBIC&HEOS"},)");
    ASSERT_EQ(heos.size(), 3u);
    ASSERT_EQ(tabular.size(), 3u);
    // Without this, a backend setting that was ignored would pass the tolerance below.
    EXPECT_NE(tabular, heos) << "the backend did not reach the block";
    for (std::size_t i = 0; i < heos.size(); ++i) {
        ASSERT_TRUE(std::isfinite(heos[i])) << i;
        EXPECT_NEAR(tabular[i], heos[i], 1e-3 * std::fabs(heos[i])) << "output " << i;
    }
}

}  // namespace
