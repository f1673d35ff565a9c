// Reading the property library's last error message through the handle the blocks already hold.

#include "property_messages.hpp"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

#include "refsim/model.hpp"
#include "property_library.hpp"

namespace refsim {

namespace {
// Large enough for any CoolProp message: a message that does not fit is lost (the library clears it).
constexpr int kMessageBuffer = 16384;
constexpr std::size_t kShownLength = 600;
}  // namespace

PropertyMessages::~PropertyMessages() {
    if (handle_ != nullptr) dlclose(handle_);
}

namespace {
// A loaded property library: the blocks found it beside themselves rather than in the working folder.
std::string loaded_property_library() {
    std::string found;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, std::size_t, void* data) -> int {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const std::string tail = std::string("/") + kPropertyLibraryPath;
            if (name.size() <= tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return 0;
            *static_cast<std::string*>(data) = name;
            return 1;
        },
        &found);
    return found;
}
}  // namespace

void PropertyMessages::attach() {
    if (handle_ != nullptr) return;
    handle_ = dlopen(kPropertyLibraryPath, RTLD_LAZY | RTLD_NOLOAD);
    if (handle_ == nullptr) {
        dlerror();
        const std::string beside = loaded_property_library();
        if (!beside.empty()) handle_ = dlopen(beside.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    }
    if (handle_ == nullptr) {
        dlerror();
        return;
    }
    read_ = reinterpret_cast<GlobalParamString>(dlsym(handle_, "get_global_param_string"));
    if (read_ == nullptr) dlerror();
}

void PropertyMessages::clear() {
    if (read_ == nullptr) return;
    char buffer[kMessageBuffer];
    read_("errstring", buffer, kMessageBuffer);
}

std::string PropertyMessages::take() {
    if (read_ == nullptr) return "";
    // Asked after every block callback at a major step: one buffer for all of them.
    if (buffer_.empty()) buffer_.resize(kMessageBuffer);
    buffer_[0] = '\0';
    if (read_("errstring", buffer_.data(), kMessageBuffer) != 1 || buffer_[0] == '\0') return "";
    buffer_.back() = '\0';
    std::string message = buffer_.data();
    for (char& c : message)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return printable(message, kShownLength);
}

}  // namespace refsim
