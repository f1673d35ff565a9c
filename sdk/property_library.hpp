// The property library binding: CoolProp's PropsSI, opened at run time.
//
// Every thermophysical property comes from PropsSI(output, "P", pressure, input2, value2, fluid).  A
// block does not link against the library: it opens Frevalt_files/libCoolProp.so (.dylib on macOS) with
// RTLD_LAZY | RTLD_LOCAL and resolves "PropsSI" by name.  The path is tried relative to the working
// folder first; when no such file is there, in the block's own folder (the folder of the plug-in file,
// found with dladdr), so that a program started elsewhere, an FMU or a Python package, which carry the
// library beside their plug-ins, find it too.  A plug-in folder whose Frevalt_files/ holds the marker
// file "self-contained" (an FMU's binaries) uses its own library first: an importer's working folder
// must not change what the FMU computes with.  A block loaded from a private copy of its plug-in (a
// second block of one type in a model) lives in a temporary folder of its own: it also looks beside the
// other loaded plug-ins of the same file name.  Opening reports a failure (missing file, missing symbol)
// with every place tried and the loader's own message, so that a block can stop the run cleanly instead
// of calling through a null pointer.
#pragma once

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

typedef double (*PropsSI_t)(const char* output, const char* name1, double prop1, const char* name2,
                            double prop2, const char* fluid);

#if defined(__APPLE__)
inline constexpr const char* kPropertyLibraryPath = "Frevalt_files/libCoolProp.dylib";
#else
inline constexpr const char* kPropertyLibraryPath = "Frevalt_files/libCoolProp.so";
#endif
// Symbols bound on first use and kept out of the global namespace.  The numeric value is the
// platform's (5 on macOS, where RTLD_LOCAL is 4; 1 on Linux, where RTLD_LOCAL is 0 and 4 means
// RTLD_NOLOAD): always use the names, never a literal.
inline constexpr int kPropertyLibraryOpenMode = RTLD_LAZY | RTLD_LOCAL;
inline constexpr const char* kPropertyFunctionName = "PropsSI";

namespace property_library_detail {

inline bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::string folder_of(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

inline std::string base_name(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

inline std::string beside_loaded_module(const std::string& name, const std::string& except_folder);
inline std::string loaded_module_named(const std::string& name, const std::string& except_folder);

// The file of the module this code is compiled into (the plug-in, or a program), or "" when unknown.
// A private copy loaded from memory (/proc/self/fd/N, a "memfd:<file name>") stands for the plug-in of
// that file name loaded from a folder: the file of that one.
inline std::string own_module_file() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&own_module_file), &info) == 0 || info.dli_fname == nullptr) return "";
    const std::string file = info.dli_fname;
    if (file.rfind("/proc/self/fd/", 0) != 0) return file;
    char target[4096];
    const ssize_t n = readlink(file.c_str(), target, sizeof target - 1);
    if (n <= 0) return file;
    std::string name(target, static_cast<std::size_t>(n));
    if (name.rfind("/memfd:", 0) != 0) return file;
    name = name.substr(7);
    const std::size_t deleted = name.rfind(" (deleted)");
    if (deleted != std::string::npos) name.erase(deleted);
    const std::string original = loaded_module_named(name, "/proc/self/fd");
    return original.empty() ? file : original;
}

// Another loaded module of the file name `name`, outside `except_folder`, or "".
inline std::string loaded_module_named(const std::string& name, const std::string& except_folder) {
    struct Search {
        const std::string* name;
        const std::string* except;
        std::string found;
    } search{&name, &except_folder, ""};
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
            const std::string file = info->dlpi_name;
            if (base_name(file) != *s->name || folder_of(file) == *s->except) return 0;
            s->found = file;
            return 1;
        },
        &search);
    return search.found;
}

// The library beside another loaded module of the file name `name` (another copy of the same plug-in).
inline std::string beside_loaded_module(const std::string& name, const std::string& except_folder) {
    struct Search {
        const std::string* name;
        const std::string* except;
        std::string found;
    } search{&name, &except_folder, ""};
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
            const std::string file = info->dlpi_name;
            if (base_name(file) != *s->name || folder_of(file) == *s->except) return 0;
            const std::string candidate = folder_of(file) + "/" + kPropertyLibraryPath;
            if (!file_exists(candidate)) return 0;
            s->found = candidate;
            return 1;
        },
        &search);
    return search.found;
}

}  // namespace property_library_detail

// Where the library is: the working folder's Frevalt_files/ when it has the file, else beside the
// block.  `tried` receives the places looked at, for messages.
inline std::string find_property_library(std::string* tried) {
    namespace d = property_library_detail;
    *tried = std::string("'") + kPropertyLibraryPath + "'";
    const std::string module = d::own_module_file();
    const bool located = !module.empty() && module.find('/') != std::string::npos;
    const std::string folder = located ? d::folder_of(module) : std::string(".");
    const std::string beside = folder + "/" + kPropertyLibraryPath;
    if (located && d::file_exists(folder + "/Frevalt_files/self-contained") && d::file_exists(beside)) return beside;
    if (d::file_exists(kPropertyLibraryPath)) return kPropertyLibraryPath;
    if (!located) return kPropertyLibraryPath;
    *tried += ", '" + beside + "'";
    if (d::file_exists(beside)) return beside;
    const std::string other = d::beside_loaded_module(d::base_name(module), folder);
    if (!other.empty()) return other;
    return kPropertyLibraryPath;
}

// Opens the library and resolves PropsSI into *lib_handle and *CPPtr.  On failure writes a message
// naming the places tried and the loader's reason into message and returns false; *CPPtr is then null.
inline bool open_property_library(void** lib_handle, PropsSI_t* CPPtr, char* message, std::size_t message_size) {
    std::string tried;
    const std::string path = find_property_library(&tried);
    *lib_handle = dlopen(path.c_str(), kPropertyLibraryOpenMode);
    if (*lib_handle == nullptr) {
        *CPPtr = nullptr;
        const char* why = dlerror();
        if (tried.find(',') == std::string::npos)
            std::snprintf(message, message_size, "cannot open the property library %s: %s", tried.c_str(),
                          why ? why : "unknown loader error");
        else
            std::snprintf(message, message_size, "cannot open the property library %s: %s (looked in the working folder and beside the block: %s)",
                          ("'" + std::string(kPropertyLibraryPath) + "'").c_str(), why ? why : "unknown loader error",
                          tried.c_str());
        return false;
    }
    dlerror();
    void* sym = dlsym(*lib_handle, kPropertyFunctionName);
    if (sym == nullptr) {
        *CPPtr = nullptr;
        const char* why = dlerror();
        std::snprintf(message, message_size, "the property library '%s' has no function '%s': %s", path.c_str(),
                      kPropertyFunctionName, why ? why : "symbol not found");
        return false;
    }
    *CPPtr = reinterpret_cast<PropsSI_t>(sym);
    return true;
}

// Closes the library; the status is not examined and neither variable is cleared.
inline void close_property_library(void* lib_handle) {
    if (lib_handle != nullptr) dlclose(lib_handle);
}
