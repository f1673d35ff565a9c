// A fresh temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp replaces the six trailing X characters in place, so the string holds the real
        // folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "refsim-results-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("ScratchFolder: mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder() {
        // With an error code, a failed removal is ignored instead of throwing from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, while the other object still uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        // Lists direct children only, in unspecified order; sort before comparing with a fixed
        // list.
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
        return names;
    }

    // The temporary stream closes at the end of the statement, so the text can be read back at
    // once.
    void write(const std::string& name, const std::string& text) const { std::ofstream(path_ / name) << text; }

    // A file that cannot be opened reads as an empty string.
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path path_;
};
