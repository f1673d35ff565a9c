// Plug-in loading: the first block of a type gets the library itself, every further one a private copy
// that is a module of its own and is never left on disk; missing, misnamed and unusable plug-ins are
// refused with a message naming them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin.hpp"

namespace {

namespace fs = std::filesystem;

// Entries of the temporary folder that hold this process's private copies of plug-ins.
std::vector<std::string> refsim_temporaries() {
    const std::string prefix = "refsim-plugin-" + std::to_string(getpid()) + "-";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PluginLoader, FurtherBlocksOfATypeGetPrivateCopiesThatNeverStayOnDisk) {
    const std::vector<std::string> before = refsim_temporaries();
    host::PluginLoader loader({REFSIM_TEST_PLUGIN_DIR});
    auto first = loader.load_for_instance("Recorder");
    EXPECT_FALSE(first->is_private_copy());
    EXPECT_EQ(first->loaded_file(), fs::path(REFSIM_TEST_PLUGIN_DIR) / "Recorder.so");
    {
        auto second = loader.load_for_instance("Recorder");
        auto third = loader.load_for_instance("Recorder");
        EXPECT_TRUE(second->is_private_copy());
        EXPECT_EQ(second->file(), first->file()) << "shipped files are found next to the original";
        EXPECT_NE(second->entry(), first->entry());
        EXPECT_NE(third->entry(), second->entry());
        // A second model loaded meanwhile (another simulation in the process) gets copies too.
        host::PluginLoader other({REFSIM_TEST_PLUGIN_DIR});
        auto fourth = other.load_for_instance("Recorder");
        EXPECT_TRUE(fourth->is_private_copy());
        EXPECT_NE(fourth->entry(), first->entry());
        EXPECT_NE(fourth->entry(), second->entry());
        EXPECT_NE(fourth->entry(), third->entry());
        EXPECT_EQ(refsim_temporaries(), before) << "a copy in the temporary folder while it is loaded";
    }
    auto again = loader.load_for_instance("Recorder");  // copies made after others were unloaded are separate too
    EXPECT_TRUE(again->is_private_copy());
    EXPECT_NE(again->entry(), first->entry());
    EXPECT_EQ(refsim_temporaries(), before);
}

TEST(PluginLoader, RefusesMissingMisnamedAndUnusablePlugins) {
    const fs::path scratch = fs::temp_directory_path() / ("refsim-host-test-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    fs::copy_file(REFSIM_NO_ENTRY_LIBRARY, scratch / "NoEntry.so", fs::copy_options::overwrite_existing);
    struct Case {
        const char* type;
        std::string message;
    };
    const Case cases[] = {
        {"Nope", "no plug-in for block type 'Nope' (looked for Nope.so in " + scratch.string() + ", " +
                     REFSIM_TEST_PLUGIN_DIR + ")"},
        {"../Recorder", "invalid block type '../Recorder'"},
        {"NoEntry", "plug-in " + (scratch / "NoEntry.so").string() + " does not export mexFunction"},
    };
    for (const Case& c : cases) {
        try {
            host::Plugin::load(c.type, {scratch, REFSIM_TEST_PLUGIN_DIR});
            ADD_FAILURE() << c.type << " loaded";
        } catch (const host::HostError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    fs::remove_all(scratch);
}

}  // namespace
