// A scratch working folder that holds Frevalt_files/libCoolProp.so, for tests that open the property
// library the way the blocks do: by its path relative to the working folder.
//
//   PropertyFolder folder(REFSIM_FAKE_COOLPROP);   // Frevalt_files/libCoolProp.so -> the fake library
//   PropertyFolder empty("");                      // Frevalt_files/ exists but holds no library
//
// The constructor creates a fresh temporary folder, links Frevalt_files/libCoolProp.so in it to the given
// library (left absent when the path is empty or names no file) and makes it the working folder; the
// destructor restores the previous working folder and removes the temporary one.  Not copyable.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

class PropertyFolder {
public:
    explicit PropertyFolder(const std::string& library_path) : previous_(std::filesystem::current_path()) {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "refsim-props-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("PropertyFolder: mkdtemp failed");
        path_ = pattern;
        fs::create_directory(path_ / "Frevalt_files");
        std::error_code ec;
        if (!library_path.empty() && fs::exists(library_path, ec)) {
            fs::create_symlink(fs::absolute(library_path), path_ / "Frevalt_files" / library_name(), ec);
            if (ec) throw std::runtime_error("PropertyFolder: cannot link " + library_path + ": " + ec.message());
        }
        fs::current_path(path_);
    }

    ~PropertyFolder() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }

    PropertyFolder(const PropertyFolder&) = delete;
    PropertyFolder& operator=(const PropertyFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The file name the blocks open inside Frevalt_files/.
    static const char* library_name() {
#if defined(__APPLE__)
        return "libCoolProp.dylib";
#else
        return "libCoolProp.so";
#endif
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};
