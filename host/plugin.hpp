// A plug-in block library, found by block name in the plug-in folders and opened with the loader.
//
// "Condenser" is looked up as Condenser.so in each folder in turn.  The library must export
// mexFunction and mexfilerequiredapiversion, and report the block-interface version this host speaks.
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
    static std::shared_ptr<Plugin> load(const std::string& type, const std::vector<std::filesystem::path>& folders);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& type() const { return type_; }
    const std::filesystem::path& file() const { return file_; }
    MexFunction entry() const { return entry_; }
    void* handle() const { return handle_; }

    // File name of the plug-in of block type `type` ("Condenser.so").
    static std::string file_name(const std::string& type);

private:
    Plugin() = default;
    std::string type_;
    std::filesystem::path file_;
    void* handle_ = nullptr;
    MexFunction entry_ = nullptr;
};

// A block instance of a plug-in type: the instance keeps its plug-in loaded.
std::unique_ptr<BlockInstance> make_plugin_block(const std::shared_ptr<Plugin>& plugin, const std::string& name,
                                                 std::vector<MxPtr> params);

}  // namespace host
