// Plug-in loading: the first block of a type gets the library itself, every further one a private copy
// that is a module of its own and disappears with it; missing, misnamed and unusable plug-ins are refused
// with a message naming them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plugin.hpp"

namespace {

namespace fs = std::filesystem;

TEST(PluginLoader, FurtherBlocksOfATypeGetPrivateCopiesThatAreRemovedWithThem) {
    host::PluginLoader loader({REFSIM_TEST_PLUGIN_DIR});
    auto first = loader.load_for_instance("Recorder");
    EXPECT_FALSE(first->is_private_copy());
    EXPECT_EQ(first->loaded_file(), fs::path(REFSIM_TEST_PLUGIN_DIR) / "Recorder.so");
    fs::path copy_file;
    {
        auto second = loader.load_for_instance("Recorder");
        auto third = loader.load_for_instance("Recorder");
        EXPECT_TRUE(second->is_private_copy());
        EXPECT_EQ(second->file(), first->file()) << "shipped files are found next to the original";
        EXPECT_NE(second->entry(), first->entry());
        EXPECT_NE(third->entry(), second->entry());
        copy_file = second->loaded_file();
        EXPECT_TRUE(fs::exists(copy_file));
    }
    EXPECT_FALSE(fs::exists(copy_file.parent_path()));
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
