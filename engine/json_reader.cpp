// Reading JSON for model files; see json_reader.hpp.

#include "json_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "refsim/limits.hpp"

namespace refsim {

namespace fs = std::filesystem;

namespace {

// Line and column (from 1) of the byte at offset `byte` (from 1, as the JSON parser counts).
void line_and_column(const std::string& text, std::size_t byte, std::size_t* line, std::size_t* column) {
    *line = 1;
    *column = 1;
    const std::size_t end = byte == 0 ? 0 : std::min(byte - 1, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++*line;
            *column = 1;
        } else {
            ++*column;
        }
    }
}

// The parser's own explanation without its "[json.exception...] parse error at line L, column C: " head,
// on one line and of reasonable length (it quotes the text it last read, which can be long).
std::string parser_reason(const std::string& what) {
    std::string reason = what;
    const auto bracket = reason.find("] ");
    if (reason.rfind("[json.exception", 0) == 0 && bracket != std::string::npos) reason = reason.substr(bracket + 2);
    const auto column = reason.find("column ");
    if (reason.rfind("parse error", 0) == 0 && column != std::string::npos) {
        const auto colon = reason.find(": ", column);
        if (colon != std::string::npos) reason = reason.substr(colon + 2);
    }
    return printable(reason, 300);
}

// Builds the model's JSON value as the parser reads it, checking on the way that no object repeats a
// key (the default parser would silently keep the last), that objects and lists do not nest beyond the
// depth limit (nothing deeper is built) and that strings keep the string limits.  Keys are appended in
// file order without the ordered object's own search for an existing key, which would make reading an
// object with many keys take time in the square of their number; repeats are found in a set instead.
class ModelBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit ModelBuilder(std::string where) : where_(std::move(where)) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
    bool string(string_t& value) {
        check_string(value);
        return put(Json(std::move(value)));
    }
    bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) {
        open(Json::object());
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& key) {
        check_string(key);
        if (!keys_.back().insert(key).second && duplicate_.empty()) duplicate_ = key;
        key_ = std::move(key);
        return true;
    }
    bool end_object() {
        keys_.pop_back();
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open(Json::array());
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
        error_position_ = position;
        error_ = e.what();
        return false;
    }

    Json& result() { return root_; }
    const std::string& duplicate() const { return duplicate_; }
    std::size_t error_position() const { return error_position_; }
    const std::string& error() const { return error_; }

private:
    void check_string(const std::string& s) const {
        if (s.size() > refsim::limits::kStringBytes)
            throw ModelError(where_ + " a string of " + std::to_string(s.size()) + " bytes (" + quoted(s) +
                             ") is beyond the limit of " + std::to_string(refsim::limits::kStringBytes) + " bytes");
        if (s.find('\0') != std::string::npos)
            throw ModelError(where_ + " the string " + quoted(s) + " holds a NUL character (\\u0000)");
    }

    void open(Json&& container) {
        if (open_.size() >= static_cast<std::size_t>(refsim::limits::kJsonDepth))
            throw ModelError(where_ + " objects and lists are nested deeper than the limit of " +
                             std::to_string(refsim::limits::kJsonDepth) + " levels");
        open_.push_back(place(std::move(container)));
    }

    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }

    // Adds a value to the innermost open object or list (or makes it the result) and returns where it
    // now lives.  Only the innermost container grows, so the addresses of the open ones stay valid.
    Json* place(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            auto& list = parent.get_ref<Json::array_t&>();
            list.push_back(std::move(value));
            return &list.back();
        }
        auto& entries = static_cast<std::vector<Json::object_t::value_type>&>(parent.get_ref<Json::object_t&>());
        entries.emplace_back(std::move(key_), std::move(value));
        return &entries.back().second;
    }

    std::string where_;
    Json root_;
    std::vector<Json*> open_;
    std::vector<std::set<std::string>> keys_;
    std::string key_, duplicate_;
    std::size_t error_position_ = 0;
    std::string error_;
};

}  // namespace

Json parse_json(const std::string& text, const std::string& where) {
    ModelBuilder builder(where);
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &builder);
    } catch (const nlohmann::json::exception& e) {
        throw ModelError(where + " " + parser_reason(e.what()));
    }
    if (!ok) {
        std::size_t line = 0, column = 0;
        line_and_column(text, builder.error_position(), &line, &column);
        std::ostringstream os;
        os << where << line << ":" << column << ": " << parser_reason(builder.error());
        throw ModelError(os.str());
    }
    if (!builder.duplicate().empty())
        throw ModelError(where + " the key " + in_quotes(builder.duplicate()) + " appears twice in one object");
    return std::move(builder.result());
}

const char* kind_of(const Json& j) {
    switch (j.type()) {
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "a list";
        case Json::value_t::string: return "a string";
        case Json::value_t::boolean: return "true/false";
        case Json::value_t::null: return "null";
        default: return "a number";
    }
}

bool read_limited_file(const fs::path& file, std::size_t limit, const std::string& what, std::string* text,
                       std::string* error) {
    text->clear();
    // Opened without blocking (a FIFO with no writer would hang open()), then read blocking: a FIFO or
    // pipe gives what its writer writes, or nothing when there is none.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open the " + what + ": " + std::strerror(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *error = "cannot read the " + what + ": " + std::strerror(errno);
        return false;
    }
    auto too_large = [&](const std::string& size) {
        *error = "the " + what + " is " + size + " bytes, beyond the limit of " + std::to_string(limit) + " bytes";
        return false;
    };
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *error = "the " + what + " is a folder";
            return false;
        }
        if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit)
            return too_large(std::to_string(st.st_size));
    }
    // Read to the limit and no further: a file that grows, or a pipe, is refused as it passes it.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read the " + what + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        if (text->size() + static_cast<std::size_t>(n) > limit) {
            text->clear();
            return too_large("more than " + std::to_string(limit));
        }
        text->append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace refsim
