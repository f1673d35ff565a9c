// A plug-in block library, found by block name in the plug-in folders and opened with the loader.
//
// "Condenser" is looked up as Condenser.so in each folder in turn.  The library must export
// mexFunction and mexfilerequiredapiversion, and report the block-interface version this host speaks.
//
// A plug-in keeps module-wide data (records filled at initialisation, its property-library handle) that
// every user of one loaded library shares.  So that several blocks of one type do not overwrite each
// other's records, PluginLoader gives the first block of a type in the process the library itself and
// every further block (of this model or of another one loaded meanwhile) a private copy of the library
// file, opened as a module of its own.
//
// A private copy does not stay on disk: it is written to a fresh temporary folder that is removed as
// soon as the copy is loaded (a few milliseconds), so a run killed later leaves nothing behind.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "block_instance.hpp"

namespace host {

class Plugin {
public:
    // Opens the plug-in for block type `type`; throws HostError when it is not found or is unusable.
    // With `private_copy`, a copy of the library file is opened (see the file comment), so that the
    // module's data is separate from any other loaded copy.
    static std::shared_ptr<Plugin> load(const std::string& type, const std::vector<std::filesystem::path>& folders,
                                        bool private_copy = false);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& type() const { return type_; }
    // The library file found in the plug-in folders (also for a private copy: files shipped next to the
    // plug-in, such as its port description, are found next to this one).
    const std::filesystem::path& file() const { return file_; }
    bool is_private_copy() const { return private_copy_; }
    // The name the loader opened: file(), or the private copy's (removed once it was loaded).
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
    void open_private_copy();
    std::string type_;
    std::filesystem::path file_;
    bool private_copy_ = false;
    std::filesystem::path loaded_file_;
    void* handle_ = nullptr;
    int copy_fd_ = -1;  // the in-memory file of a private copy, open while it is loaded
    MexFunction entry_ = nullptr;
};

// Hands out plug-in libraries to block instances: the shared library for the first block of a type in
// the process, a private copy for each further one while that one is in use.  Throws HostError when
// the loader hands back a module already in use by another block.
class PluginLoader {
public:
    explicit PluginLoader(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}
    std::shared_ptr<Plugin> load_for_instance(const std::string& type);
    const std::vector<std::filesystem::path>& folders() const { return folders_; }

private:
    std::vector<std::filesystem::path> folders_;
};

// A block instance of a plug-in type: the instance keeps its plug-in loaded.
std::unique_ptr<BlockInstance> make_plugin_block(const std::shared_ptr<Plugin>& plugin, const std::string& name,
                                                 std::vector<MxPtr> params);

}  // namespace host
