// The resources folder from what an importer passes at instantiation: FMI 2.0 gives a URI
// ("file:///tmp/x/resources", percent-encoded, with or without a trailing slash, or "file:/tmp/x/..."),
// FMI 3.0 a plain path.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace refsim::fmu {

inline std::filesystem::path resources_folder(const char* location) {
    if (location == nullptr || *location == '\0') throw std::runtime_error("no resource location given");
    std::string s = location;
    if (s.rfind("file:", 0) == 0) {
        s.erase(0, 5);
        if (s.rfind("//", 0) == 0) {  // an authority: empty or localhost
            s.erase(0, 2);
            const std::size_t slash = s.find('/');
            const std::string host = s.substr(0, slash);
            if (!host.empty() && host != "localhost")
                throw std::runtime_error("the resource location " + std::string(location) + " is not on this machine");
            s = slash == std::string::npos ? std::string() : s.substr(slash);
        }
        std::string decoded;
        for (std::size_t i = 0; i < s.size(); ++i) {
            auto hex = [&](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
                decoded += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
                i += 2;
            } else {
                decoded += s[i];
            }
        }
        s = decoded;
    } else if (s.find("://") != std::string::npos) {
        throw std::runtime_error("the resource location " + s + " is not a file URI");
    }
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return std::filesystem::path(s);
}

}  // namespace refsim::fmu
