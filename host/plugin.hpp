// A plug-in block library, found by block name in the plug-in folders and opened with the loader.
//
// "Condenser" is looked up as Condenser.so in each folder in turn.  The library must export
// mexFunction and mexfilerequiredapiversion, and report the block-interface version this host speaks.
//
// A plug-in keeps module-wide data (records filled at initialisation, its property-library handle) that
// every user of one loaded library shares.  So that several blocks of one type in a model do not
// overwrite each other's records, PluginLoader gives the first block of a type the library itself and
// every further block a private copy of the library file, opened as a module of its own.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "block_instance.hpp"

namespace host {

class Plugin {
public:
    // Opens the plug-in for block type `type`; throws HostError when it is not found or is unusable.
    // With `private_copy`, the library file is copied to a fresh temporary folder and the copy is opened,
    // so that the module's data is separate from any other loaded copy; the copy is removed on unload.
    static std::shared_ptr<Plugin> load(const std::string& type, const std::vector<std::filesystem::path>& folders,
                                        bool private_copy = false);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& type() const { return type_; }
    // The library file found in the plug-in folders (also for a private copy: files shipped next to the
    // plug-in, such as its port description, are found next to this one).
    const std::filesystem::path& file() const { return file_; }
    bool is_private_copy() const { return !copy_folder_.empty(); }
    // The file actually opened: file(), or the private copy (removed with the plug-in).
    const std::filesystem::path& loaded_file() const { return loaded_file_; }
    MexFunction entry() const { return entry_; }
    void* handle() const { return handle_; }

    // File name of the plug-in of block type `type` ("Condenser.so").
    static std::string file_name(const std::string& type);
    // Block types name files: letters, digits and underscores, not starting with a digit.
    static bool is_valid_type_name(const std::string& type);

private:
    Plugin() = default;
    void open(const std::filesystem::path& library);
    std::string type_;
    std::filesystem::path file_;
    std::filesystem::path copy_folder_;
    std::filesystem::path loaded_file_;
    void* handle_ = nullptr;
    MexFunction entry_ = nullptr;
};

// Hands out plug-in libraries to block instances: the shared library for the first block of a type, a
// private copy for each further one.
class PluginLoader {
public:
    explicit PluginLoader(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}
    std::shared_ptr<Plugin> load_for_instance(const std::string& type);
    const std::vector<std::filesystem::path>& folders() const { return folders_; }

private:
    std::vector<std::filesystem::path> folders_;
    std::map<std::string, std::shared_ptr<Plugin>> first_;
};

// A block instance of a plug-in type: the instance keeps its plug-in loaded.
std::unique_ptr<BlockInstance> make_plugin_block(const std::shared_ptr<Plugin>& plugin, const std::string& name,
                                                 std::vector<MxPtr> params);

}  // namespace host
