// What the property library last reported, for explaining a non-finite value.
//
// CoolProp answers a query it cannot evaluate (a pressure outside the fluid's range, an unknown fluid)
// with HUGE_VAL and keeps a message that get_global_param_string("errstring") returns (and clears).  The
// blocks use the value as it comes; when it makes an output or a derivative non-finite, the simulator
// adds the library's message to its error.  It asks the very library the blocks opened: the loader
// hands out the handle of the file already loaded from the blocks' relative path, and nothing is opened
// when no block has opened it.
#pragma once

#include <string>
#include <vector>

namespace refsim {

class PropertyMessages {
public:
    PropertyMessages() = default;
    ~PropertyMessages();
    PropertyMessages(const PropertyMessages&) = delete;
    PropertyMessages& operator=(const PropertyMessages&) = delete;

    // Takes a reference to the property library if a block has opened it (after the blocks' start and
    // initial-condition steps); without one, or without get_global_param_string, messages stay empty.
    void attach();
    bool attached() const { return read_ != nullptr; }
    // Discards the message pending, so that the next one belongs to the calls that follow.
    void clear();
    // The message pending, on one line; empty when there is none.
    std::string take();

private:
    using GlobalParamString = long (*)(const char* param, char* output, int n);
    void* handle_ = nullptr;
    GlobalParamString read_ = nullptr;
    std::vector<char> buffer_;
};

}  // namespace refsim
