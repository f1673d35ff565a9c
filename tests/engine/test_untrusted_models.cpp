// Model files as untrusted input: block types that name files are refused before any library is
// loaded, a model just beyond each limit is refused with a clear error inside a bounded address space,
// files the model names are handled safely (links, FIFOs, its own files as results, table headers), a
// plug-in's error text is escaped, and a non-finite stop caused by a property query carries the
// property library's own message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "refsim/limits.hpp"
#include "property_folder.hpp"
#include "sim_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace limits = refsim::limits;
using simtest::run_refsim;
using simtest::ScratchFolder;
using Json = nlohmann::ordered_json;

int line_count(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Blocks are loaded in model order, so a model whose first block is the marking library, found in a
// plug-in folder, would create the marker if loading began before the bad type was refused.
TEST(Traversal, BlockTypesThatNameFilesAreRefusedAndNothingOutsideThePluginFoldersIsLoaded) {
    ScratchFolder f;
    const fs::path plugins = f.path() / "plugins", sub = f.path() / "sub";
    fs::create_directories(plugins);
    fs::create_directories(sub);
    for (const fs::path& copy : {f.path() / "Intruder.so", sub / "Intruder.so", plugins / "Herald.so"})
        fs::copy_file(REFSIM_INTRUDER_LIBRARY, copy);
    const fs::path marker = f.path() / "a-library-was-loaded";
    setenv("REFSIM_INTRUDER_MARKER", marker.c_str(), 1);

    auto model = [](const std::vector<std::string>& types) {
        Json blocks = Json::object();
        for (std::size_t i = 0; i < types.size(); ++i) blocks["b" + std::to_string(i)] = {{"type", types[i]}};
        return Json{{"stop_time", 1}, {"blocks", blocks}}.dump();
    };
    struct Case {
        std::string type;
        std::vector<std::string> options;
        std::string message;
    };
    const std::string folder_name = f.path().filename().string();
    const Case cases[] = {
        {"./Intruder", {}, "invalid block type './Intruder'"},
        {"sub/Intruder", {}, "invalid block type 'sub/Intruder'"},
        {"../" + folder_name + "/Intruder", {}, "invalid block type '../" + folder_name + "/Intruder'"},
        {(f.path() / "Intruder").string(), {}, "invalid block type '" + (f.path() / "Intruder").string() + "'"},
        {"Intruder.so", {}, "invalid block type 'Intruder.so'"},
        {"..", {}, "invalid block type '..'"},
        {std::string("Intruder\0/x", 10), {}, "holds a NUL character"},
        // A plain name is looked up in the plug-in folders only, never in the model's or working folder.
        {"Intruder", {}, "no plug-in for block type 'Intruder' (looked for Intruder.so in " + plugins.string() + ", "},
        {"Intruder", {"--plugin-path", ""}, "no plug-in for block type 'Intruder'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const bool plain = c.type == "Intruder";
        f.write("model.json", plain ? model({c.type}) : model({"Herald", c.type}));
        std::vector<std::string> args = {"run", "model.json", "--plugin-path", plugins.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_refsim(args, f.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(line_count(r.err), 1) << r.err;
        EXPECT_FALSE(fs::exists(marker)) << "a library was loaded";
    }

    // The marker works: the same library in the plug-in folder is loaded (and refused as no block).
    f.write("model.json", model({"Herald"}));
    const auto r = run_refsim({"run", "model.json", "--plugin-path", plugins.string()}, f.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "Herald.so does not export mexFunction")) << r.err;
    EXPECT_TRUE(fs::exists(marker));
    unsetenv("REFSIM_INTRUDER_MARKER");
}

// ---- limits ----

std::string number_text(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", x);
    return buffer;
}

std::string constant(double value) { return R"({"type": "Constant", "value": )" + std::to_string(value) + "}"; }

std::string list_of_zeros(std::size_t n) {
    std::string s = "[0";
    for (std::size_t i = 1; i < n; ++i) s += ",0";
    return s + "]";
}

std::string model_with(const std::string& blocks, const std::string& extra = "") {
    return R"({"stop_time": 1, )" + extra + R"("blocks": {)" + blocks + "}}";
}

// A table of `rows` rows of `columns` numbers (time first, increasing).
void write_table(const fs::path& file, std::size_t rows, std::size_t columns) {
    std::string text;
    std::string rest;
    for (std::size_t c = 1; c < columns; ++c) rest += ",0";
    for (std::size_t i = 0; i < rows; ++i) text += std::to_string(i) + rest + "\n";
    std::ofstream(file) << text;
}

// Every model is one step beyond one limit.  The program runs with 1 GiB of address space (far below
// what exhausting any of the limits would take), so a refusal that came after the memory was taken
// would show as a failed allocation instead of the message.
TEST(Limits, AModelJustBeyondEachLimitIsRefusedWithinBoundedMemory) {
    const std::string table_block = R"({"type": "Table", "file": "table.csv"})";
    struct Case {
        const char* what;
        std::function<std::string(const ScratchFolder&)> make;  // the model text; may write files
        std::string message;
    };
    const Case cases[] = {
        {"model file size",
         [](const ScratchFolder&) {
             std::string m = model_with(R"("c": )" + constant(1));
             m.resize(limits::kModelFileBytes + 1, ' ');
             return m;
         },
         "the model file is " + std::to_string(limits::kModelFileBytes + 1) + " bytes, beyond the limit of " +
             std::to_string(limits::kModelFileBytes) + " bytes"},
        {"nesting depth",
         [](const ScratchFolder&) {  // the model object and a comment of lists inside each other
             const std::size_t lists = static_cast<std::size_t>(limits::kJsonDepth);
             return model_with(R"("c": )" + constant(1), R"("_deep": )" + std::string(lists, '[') +
                                                                std::string(lists, ']') + ", ");
         },
         "nested deeper than the limit of " + std::to_string(limits::kJsonDepth) + " levels"},
        {"string length",
         [](const ScratchFolder&) {
             return model_with(R"("c": )" + constant(1), R"("_note": ")" + std::string(limits::kStringBytes + 1, 'x') + "\", ");
         },
         "a string of " + std::to_string(limits::kStringBytes + 1) + " bytes ('xxx"},
        {"name length",
         [](const ScratchFolder&) { return model_with("\"" + std::string(limits::kNameLength + 1, 'b') + "\": " + constant(1)); },
         "is longer than the limit of " + std::to_string(limits::kNameLength) + " characters"},
        {"blocks",
         [](const ScratchFolder&) {
             std::string blocks;
             for (std::size_t i = 0; i <= limits::kBlocks; ++i) blocks += (i ? ", \"c" : "\"c") + std::to_string(i) + "\": " + constant(1);
             return model_with(blocks);
         },
         std::to_string(limits::kBlocks + 1) + " blocks are beyond the limit of " + std::to_string(limits::kBlocks)},
        {"plug-in blocks",
         [](const ScratchFolder&) {
             std::string blocks;
             for (std::size_t i = 0; i <= limits::kPluginBlocks; ++i)
                 blocks += (i ? ", \"r" : "\"r") + std::to_string(i) + R"(": {"type": "Recorder", "parameters": [{}]})";
             return model_with(blocks);
         },
         std::to_string(limits::kPluginBlocks + 1) + " plug-in blocks are beyond the limit of " +
             std::to_string(limits::kPluginBlocks)},
        {"connections",
         [](const ScratchFolder&) {
             std::string list;
             for (std::size_t i = 0; i <= limits::kConnections; ++i) list += std::string(i ? ", " : "") + R"({"from": "c:0", "to": "m:0"})";
             return R"({"stop_time": 1, "blocks": {"c": )" + constant(1) + R"(, "m": {"type": "Memory", "initial": 0}},
                        "connections": [)" + list + "]}";
         },
         std::to_string(limits::kConnections + 1) + " connections are beyond the limit of " +
             std::to_string(limits::kConnections)},
        {"port width",
         [](const ScratchFolder&) {
             return model_with(R"("c": {"type": "Constant", "value": )" +
                               list_of_zeros(static_cast<std::size_t>(limits::kBlockVector) + 1) + "}");
         },
         "field 'value' has " + std::to_string(limits::kBlockVector + 1) + " elements, beyond the limit of " +
             std::to_string(limits::kBlockVector)},
        {"signals",
         [](const ScratchFolder&) {
             const std::size_t width = 10000;
             std::string blocks;
             for (std::size_t i = 0; i < limits::kSignals / width; ++i)
                 blocks += "\"c" + std::to_string(i) + R"(": {"type": "Constant", "value": )" + list_of_zeros(width) + "}, ";
             return model_with(blocks + R"("last": )" + constant(1));
         },
         "have " + std::to_string(limits::kSignals + 1) + " signal elements (inputs, outputs and states), beyond the limit of " +
             std::to_string(limits::kSignals)},
        {"logged rows",
         [](const ScratchFolder&) {
             return model_with(R"("c": )" + constant(1), R"("output": {"interval": )" +
                                                              number_text(0.999999 / limits::kLoggedRows) + "}, ");
         },
         "gives more than 1e+15 rows, beyond the limit"},
        {"table file size",
         [&](const ScratchFolder& s) {
             std::ofstream(s.path() / "table.csv").close();
             fs::resize_file(s.path() / "table.csv", limits::kTableFileBytes + 1);  // sparse: costs no disk
             return model_with(R"("t": )" + table_block);
         },
         "table.csv' is " + std::to_string(limits::kTableFileBytes + 1) + " bytes, beyond the limit of " +
             std::to_string(limits::kTableFileBytes) + " bytes"},
        {"table width",
         [&](const ScratchFolder& s) {
             write_table(s.path() / "table.csv", 1, static_cast<std::size_t>(limits::kBlockVector) + 2);
             return model_with(R"("t": )" + table_block);
         },
         "line 1: " + std::to_string(limits::kBlockVector + 1) + " value columns, beyond the limit of " +
             std::to_string(limits::kBlockVector)},
        {"table rows",
         [&](const ScratchFolder& s) {
             write_table(s.path() / "table.csv", limits::kTableRows + 1, 2);
             return model_with(R"("t": )" + table_block);
         },
         "line " + std::to_string(limits::kTableRows + 1) + ": more than " + std::to_string(limits::kTableRows) +
             " rows, beyond the limit of a table"},
        {"table numbers",
         [&](const ScratchFolder& s) {  // one table holds exactly the limit, a second one passes it
             write_table(s.path() / "table.csv", limits::kTableNumbers / 10, 10);
             write_table(s.path() / "small.csv", 1, 2);
             return model_with(R"("t": )" + table_block + R"(, "u": {"type": "Table", "file": "small.csv"})");
         },
         "small.csv' line 1: the tables of the model hold more than " + std::to_string(limits::kTableNumbers) +
             " numbers, beyond the limit"},
    };
    const std::size_t address_space = simtest::kAddressSanitizer ? 0 : std::size_t{1} << 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder s;
        {
            std::ofstream(s.path() / "model.json", std::ios::binary) << c.make(s);
        }
        const auto r = run_refsim({"run", "model.json"}, s.path(), address_space);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err.substr(0, 2000);
        EXPECT_EQ(line_count(r.err), 1) << r.err.substr(0, 2000);
        EXPECT_LT(r.err.size(), 1000u) << "the message quotes the model at length";
    }
}

// An object's keys are read in file order at a cost that grows with their number, not its square: a
// million fields of one parameter structure (within the file limit as written compactly) are read, in
// order, and converted; a quadratic reader would run for hours here.
TEST(Reading, AnObjectWithAMillionKeysIsReadInFileOrder) {
    const std::size_t n = 1000000;
    std::string fields;
    for (std::size_t i = n; i-- > 0;) fields += (i + 1 == n ? "\"f" : ", \"f") + std::to_string(i) + "\": " + std::to_string(i);
    const std::string text = model_with(R"("r": {"type": "Recorder", "parameters": [{)" + fields + "}]}");
    const refsim::Model model = refsim::parse_model(text, "model.json");
    const Json& params = model.blocks.at(0).definition.at("parameters").at(0);
    ASSERT_EQ(params.size(), n);
    EXPECT_EQ(params.begin().key(), "f" + std::to_string(n - 1));
    EXPECT_EQ((--params.end()).key(), "f0");
    const auto arrays = refsim::parameter_arrays(model, model.blocks.at(0));
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(mxGetNumberOfFields(arrays[0].get()), static_cast<int>(n));
    EXPECT_EQ(mxGetPr(mxGetField(arrays[0].get(), 0, "f7"))[0], 7.0);
}

// ---- files the model names, and text a plug-in reports ----

// Each case prepares the model's folder (and `outside`, a folder beside it), runs the model and expects
// one line naming the problem; `after` checks what is left on disk.  The model runs with a time limit of
// its own, so that a hang shows as a failure instead of a stuck test.
TEST(ModelFiles, NamedFilesAndPluginTextAreHandledSafely) {
    const std::string constant_block = R"("c": {"type": "Constant", "value": 1})";
    auto with_table = [](const std::string& table_text, const std::string& extra = "") {
        return [=](const ScratchFolder& f, const fs::path&) {
            std::ofstream(f.path() / "in.csv", std::ios::binary) << table_text;
            return model_with(R"("t": {"type": "Table", "file": "in.csv"})", extra);
        };
    };
    struct Case {
        const char* what;
        std::function<std::string(const ScratchFolder&, const fs::path& outside)> make;
        std::string message;  // empty: the run succeeds
        std::function<void(const ScratchFolder&, const fs::path& outside)> after;
    };
    const Case cases[] = {
        {"results file at a dangling link out of the folder",
         [&](const ScratchFolder& f, const fs::path& outside) {
             fs::create_symlink(outside / "escaped.csv", f.path() / "results.csv");
             return model_with(constant_block, R"("output": {"file": "results.csv"}, )");
         },
         "",
         [](const ScratchFolder& f, const fs::path& outside) {
             EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "escaped.csv"))) << "written through the link";
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.path() / "results.csv")));
         }},
        {"MAT scratch name is a link out of the folder",
         [&](const ScratchFolder& f, const fs::path& outside) {
             fs::create_symlink(outside / "escaped.part", f.path() / "results.mat.part");
             return model_with(constant_block, R"("output": {"file": "results.mat"}, )");
         },
         "",
         [](const ScratchFolder& f, const fs::path& outside) {
             EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "escaped.part"))) << "written through the link";
             EXPECT_TRUE(fs::is_regular_file(f.path() / "results.mat"));
         }},
        {"results file is the model file",
         [&](const ScratchFolder&, const fs::path&) {
             return model_with(constant_block, R"("output": {"file": "./model.json"}, )");
         },
         "'output' field 'file' names './model.json', the model file itself", nullptr},
        {"results file is the model's table",
         [&](const ScratchFolder& f, const fs::path&) {
             std::ofstream(f.path() / "in.csv") << "0,1\n1,2\n";
             return model_with(R"("t": {"type": "Table", "file": "in.csv"})", R"("output": {"file": "in.csv"}, )");
         },
         "'output' field 'file' names 'in.csv', the table file of block 't'",
         [](const ScratchFolder& f, const fs::path&) { EXPECT_EQ(simtest::read_file(f.path() / "in.csv"), "0,1\n1,2\n"); }},
        {"table row with nan", with_table("0,nan\n1,2\n"),
         "in.csv' line 1: not a row of finite numbers (field 2 is 'nan'), nor a header of column names", nullptr},
        {"table row with a typo", with_table("0,0.0056x\n1,2\n"),
         "in.csv' line 1: not a row of finite numbers (field 2 is '0.0056x'), nor a header of column names", nullptr},
        {"table header with a number", with_table("time,1\n0,1\n"),
         "in.csv' line 1: not a row of finite numbers (field 1 is 'time'), nor a header of column names", nullptr},
        {"table after a byte-order mark: the first row is data",
         with_table("\xEF\xBB\xBF" "0,5\n1,5\n", R"("output": {"file": "out.csv"}, )"), "",
         [](const ScratchFolder& f, const fs::path&) {
             EXPECT_NE(simtest::read_file(f.path() / "out.csv").find("\n0,5\n"), std::string::npos);
         }},
        {"table with quoted numbers: the first row is data",
         with_table("\"0\",\"0.0111\"\n\"1\", \"0.02\"\n", R"("output": {"file": "out.csv"}, )"), "",
         [](const ScratchFolder& f, const fs::path&) {
             EXPECT_NE(simtest::read_file(f.path() / "out.csv").find("\n0,0.0111\n"), std::string::npos);
         }},
        {"table header of names after a byte-order mark",
         with_table("\xEF\xBB\xBF" "time,\"flow [kg/s]\"\n0,5\n1,5\n"), "", nullptr},
        {"table is a FIFO",
         [](const ScratchFolder& f, const fs::path&) {
             EXPECT_EQ(mkfifo((f.path() / "in.csv").c_str(), 0600), 0);
             return model_with(R"("t": {"type": "Table", "file": "in.csv"})");
         },
         "in.csv' is not a regular file", nullptr},
        {"plug-in error text with an escape sequence and a line break",
         [](const ScratchFolder&, const fs::path&) {
             return model_with(R"("rec": {"type": "Recorder", "parameters": [{"inputs": 0,
                 "fail_at_init": "\u001b[2J\u001b[31mred\nsecond line\u0007"}]})");
         },
         "Recorder 'rec' in mdlInitializeConditions at t = 0: ?[2J?[31mred?second line?", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder f, outside;
        {
            const std::string text = c.make(f, outside.path());
            std::ofstream(f.path() / "model.json", std::ios::binary) << text;
        }
        simtest::RefsimProcess refsim({"run", "model.json"}, f.path());
        for (int waited = 0; refsim.running() && waited < 1000; ++waited) usleep(10000);
        if (refsim.running()) {
            ADD_FAILURE() << "still running after 10 s";
            kill(refsim.pid(), SIGKILL);
        }
        const auto r = refsim.wait();
        if (c.message.empty()) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(contains(r.err, c.message)) << r.err;
            EXPECT_EQ(line_count(r.err), 1) << r.err;
            EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "an escape character reached stderr";
        }
        if (c.after) c.after(f, outside.path());
    }
}

// ---- the property library's message ----

// A condenser pressure outside R134a's range, with the real CoolProp: the run stops on the first
// non-finite output and the error names the block, the signal, the time and what CoolProp said.
TEST(PropertyLibrary, NonFiniteStopCarriesTheLibrarysMessage) {
    ASSERT_TRUE(fs::exists(REFSIM_REAL_COOLPROP))
        << "CoolProp is not installed at " << REFSIM_REAL_COOLPROP << "; run tools/setup.sh";
    PropertyFolder props(REFSIM_REAL_COOLPROP);
    const Json base = Json::parse(simtest::read_file(std::string(REFSIM_TEST_MODELS) + "/condenser_air.json"));
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
    };
    const Case cases[] = {
        {"initial pressure above the critical pressure",
         [](Json& m) { m["blocks"]["cond"]["parameters"][3]["Condenser_P_inicial"] = 5.0e6; }},
        {"negative inlet pressure", [](Json& m) { m["blocks"]["refrigerant"]["value"][3] = -1.0e5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json m = base;
        c.change(m);
        std::ofstream(props.path() / "model.json") << m.dump();
        const auto r = run_refsim({"run", "model.json"}, props.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(line_count(r.err), 1) << r.err;
        EXPECT_TRUE(contains(r.err, "refsim: error: non-finite output cond.")) << r.err;
        EXPECT_TRUE(contains(r.err, "(Condenser 'cond', output 0[")) << r.err;
        EXPECT_TRUE(contains(r.err, ") at t = 0; the property library reported: ")) << r.err;
        // CoolProp's words differ between its versions; its message ends with the call it refused.
        EXPECT_TRUE(contains(r.err, " : PropsSI(\"")) << r.err;
        EXPECT_TRUE(contains(r.err, "\"R134a\")")) << r.err;
    }
}

}  // namespace
