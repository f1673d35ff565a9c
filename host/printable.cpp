// Text from outside the program made safe for a one-line message.
#include "printable.hpp"

namespace host {

std::string printable(const std::string& text, std::size_t max_length) {
    std::string out;
    for (char c : text) {
        if (out.size() >= max_length) {
            out += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7f ? '?' : c;
    }
    return out;
}

std::string quoted(const std::string& text, std::size_t max_length) { return "'" + printable(text, max_length) + "'"; }

}  // namespace host
