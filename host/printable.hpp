// Text from outside the program (a model file, a plug-in's error status) made safe for a one-line
// message: control characters (line breaks, escape sequences) shown as '?', cut after a length.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// Control characters shown as '?', cut after max_length characters (then "...").
std::string printable(const std::string& text, std::size_t max_length);
// The same in single quotes.
std::string quoted(const std::string& text, std::size_t max_length = 80);

}  // namespace host
