/*
 * Serialises matrices as tagged elements appended to a buffer, which flush() passes to
 * write_out(); that writes at offset_ and advances it only on success. A matrix's byte count
 * stands in its tag, ahead of its content, so the size functions must match exactly what the put
 * functions append. Changing one side alone gives files whose tags lie about their length.
 */
#include "mat5_writer.hpp"

#include "result_file.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace refsim::mat5 {

namespace {

// Data types and array classes of the format.
constexpr std::uint32_t miINT8 = 1;
constexpr std::uint32_t miINT32 = 5;
constexpr std::uint32_t miUINT32 = 6;
constexpr std::uint32_t miDOUBLE = 9;
constexpr std::uint32_t miMATRIX = 14;
constexpr std::uint32_t miUTF8 = 16;
constexpr std::uint32_t mxCELL_CLASS = 1;
constexpr std::uint32_t mxCHAR_CLASS = 4;
constexpr std::uint32_t mxDOUBLE_CLASS = 6;

constexpr std::size_t kHeaderText = 116;
constexpr std::uint16_t kVersion = 0x0100;
constexpr std::uint16_t kEndian = ('M' << 8) | 'I';  // reads "IM" in the file on a little-endian machine
constexpr std::size_t kFlush = 1 << 16;

// Rounds up to a multiple of 8: 0 stays 0, 5 gives 8, 16 stays 16.
constexpr std::uint64_t padded(std::uint64_t bytes) { return (bytes + 7) / 8 * 8; }

// Bytes of a name element: the short form holds 1 to 4 characters in one 8-byte element.
constexpr std::uint64_t name_bytes(std::size_t length) {
    // A 4-character name takes 8 bytes, a 5-character one 8 + 8 = 16, and an empty one just its
    // 8-byte tag.
    return length >= 1 && length <= 4 ? 8 : 8 + padded(length);
}

// Flags, dimensions (2) and name elements of a matrix.
constexpr std::uint64_t head_bytes(std::size_t name_length) { return 16 + 16 + name_bytes(name_length); }

// A cell entry: a char matrix with no name and its text.
constexpr std::uint64_t text_matrix_bytes(std::size_t length) { return 8 + head_bytes(0) + 8 + padded(length); }

// The characters of UTF-8 text (the bytes that start one), the length a reader gives the char array.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the bit pattern 10xxxxxx and are skipped, so a two-byte "é"
    // counts once.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

void Writer::put(const void* data, std::size_t bytes) {
    buffer_.append(static_cast<const char*>(data), bytes);
}

void Writer::put_pair(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t pair[2] = {a, b};
    put(pair, sizeof pair);
}

void Writer::put_padding(std::size_t bytes) { buffer_.append(static_cast<std::size_t>(padded(bytes) - bytes), '\0'); }

bool Writer::write_out(const void* data, std::size_t bytes) {
    if (!detail::write_all_at(fd_, data, bytes, static_cast<off_t>(offset_))) return false;
    offset_ += bytes;
    return true;
}

bool Writer::flush() {
    const bool ok = write_out(buffer_.data(), buffer_.size());
    // Emptied even after a failed write, so that a later variable does not begin with the remains
    // of this one.
    buffer_.clear();
    return ok;
}

bool Writer::write_header(std::string_view text) {
    char header[128];
    std::memset(header, ' ', sizeof header);
    // At most 115 characters, which leaves room for the NUL within the 116 text bytes.
    const std::size_t n = std::min(text.size(), kHeaderText - 1);
    std::memcpy(header, text.data(), n);
    header[n] = '\0';
    std::memcpy(header + kHeaderText + 8, &kVersion, 2);
    std::memcpy(header + kHeaderText + 10, &kEndian, 2);
    put(header, sizeof header);
    return flush();
}

bool Writer::put_matrix_head(std::uint64_t body_bytes, std::uint32_t matrix_class, std::size_t rows, std::size_t cols,
                             std::string_view name) {
    constexpr std::uint64_t kMaxDimension = std::numeric_limits<std::int32_t>::max();
    if (body_bytes > std::numeric_limits<std::uint32_t>::max() || rows > kMaxDimension || cols > kMaxDimension) {
        // Drops whatever is already buffered, such as the head of the cell whose entry is refused
        // here.
        buffer_.clear();
        errno = EFBIG;
        return false;
    }
    // body_bytes leaves out this 8-byte tag itself.
    put_pair(miMATRIX, static_cast<std::uint32_t>(body_bytes));
    put_pair(miUINT32, 8);
    put_pair(matrix_class, 0);
    put_pair(miINT32, 8);
    put_pair(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols));
    const auto length = static_cast<std::uint32_t>(name.size());
    if (length >= 1 && length <= 4) {
        // Type in the low 16 bits, length in the high 16: a 3-character name gives 0x00030001.
        put_pair(miINT8 | (length << 16), 0);
        // Overwrites the four zero bytes just appended; those a shorter name leaves serve as its
        // padding.
        std::memcpy(buffer_.data() + buffer_.size() - 4, name.data(), length);
    } else {
        put_pair(miINT8, length);
        put(name.data(), name.size());
        put_padding(name.size());
    }
    return true;
}

bool Writer::write_column(std::string_view name, const double* values, std::size_t rows) {
    const std::uint64_t data_bytes = static_cast<std::uint64_t>(rows) * sizeof(double);
    // For "time" with 3 rows the body is 40 (head) + 8 (data tag) + 24 = 72 bytes. Doubles fill
    // multiples of 8, so no padding follows.
    if (!put_matrix_head(head_bytes(name.size()) + 8 + data_bytes, mxDOUBLE_CLASS, rows, 1, name)) return false;
    if (data_bytes > std::numeric_limits<std::uint32_t>::max()) {
        buffer_.clear();
        errno = EFBIG;
        return false;
    }
    put_pair(miDOUBLE, static_cast<std::uint32_t>(data_bytes));
    // The values bypass the buffer, so the head has to be flushed first to precede them in the
    // file.
    return flush() && write_out(values, static_cast<std::size_t>(data_bytes));
}

bool Writer::write_text_cell(std::string_view name, std::size_t rows, std::size_t cols,
                             const std::vector<std::string>& texts) {
    // Summed over all texts beforehand, because the cell's tag goes out before its entries.
    std::uint64_t body = head_bytes(name.size());
    for (const std::string& text : texts) body += text_matrix_bytes(text.size());
    if (!put_matrix_head(body, mxCELL_CLASS, rows, cols, name)) return false;
    for (const std::string& text : texts) {
        // "abc" makes an entry of 8 + 40 + 8 + 8 = 64 bytes, and its tag states 56. The dimension
        // counts characters, while the data tag below counts bytes.
        if (!put_matrix_head(text_matrix_bytes(text.size()) - 8, mxCHAR_CLASS, 1, characters(text), {})) return false;
        put_pair(miUTF8, static_cast<std::uint32_t>(text.size()));
        put(text.data(), text.size());
        put_padding(text.size());
        // Keeps the buffer near 64 KiB plus one entry however many texts there are.
        if (buffer_.size() >= kFlush && !flush()) return false;
    }
    return flush();
}

bool is_native_level5(int fd) {
    char header[128];
    std::size_t done = 0;
    while (done < sizeof header) {
        const ssize_t n = ::pread(fd, header + done, sizeof header - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // End of file before 128 bytes also lands here, so an empty or short file is not taken for
        // level 5.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    std::uint16_t version = 0;
    std::uint16_t endian = 0;
    std::memcpy(&version, header + kHeaderText + 8, 2);
    std::memcpy(&endian, header + kHeaderText + 10, 2);
    // A file of the opposite byte order yields swapped values and fails this comparison.
    return version == kVersion && endian == kEndian;
}

}  // namespace refsim::mat5
