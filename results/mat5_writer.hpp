// A writer of MATLAB level-5 files holding what the results files need: real double column vectors and
// cell arrays of text, uncompressed, in the byte layout matio 1.5 gives the same variables (so files keep
// their bytes whichever wrote them, and readers that take matio's files take these).  The project's
// own writer rather than matio's: matio comes with HDF5 (for the 7.3 format, never written here), which
// a self-contained Python wheel cannot link in statically.
//
// Layout, in the machine's byte order (the header's endian indicator says which):
//   header        116 bytes of text (NUL-terminated, padded with spaces), 8 spaces, version 0x0100, "IM"
//   variable      miMATRIX tag, then its array flags (class), dimensions, name and data elements, each
//                 padded to 8 bytes; a name of 1 to 4 characters in the short (4-byte tag) form
//   char element  a cell's entry: class char, 1 x characters, no name, the text's bytes as miUTF8
//                 (matio takes the length for characters and reads that many from the text: a
//                 non-ASCII text came out with bytes of whatever followed it, so only ASCII text has
//                 matio's bytes)
//
// Every write is checked: a failure (a full disk) returns false with errno set, and the caller names
// the file.  A variable larger than the format holds (4 GiB, 2^31-1 rows) is refused the same way, with
// errno EFBIG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace refsim::mat5 {

class Writer {
public:
    // Writes to `fd` from `offset` on: a new file (offset 0) gets the header first with write_header().
    explicit Writer(int fd, std::uint64_t offset = 0) : fd_(fd), offset_(offset) {}

    bool write_header(std::string_view text);
    // A rows x 1 double variable.
    bool write_column(std::string_view name, const double* values, std::size_t rows);
    // A rows x cols cell of text; `texts` in MATLAB's column-major order (rows * cols entries).
    bool write_text_cell(std::string_view name, std::size_t rows, std::size_t cols,
                         const std::vector<std::string>& texts);

private:
    // The small elements go through buffer_, written out at the end of each variable (and before a
    // column's values, which go straight from the caller's array).
    void put(const void* data, std::size_t bytes);
    void put_pair(std::uint32_t a, std::uint32_t b);
    void put_padding(std::size_t bytes);
    bool put_matrix_head(std::uint64_t body_bytes, std::uint32_t matrix_class, std::size_t rows, std::size_t cols,
                         std::string_view name);
    bool flush();
    bool write_out(const void* data, std::size_t bytes);

    int fd_;
    std::uint64_t offset_;
    std::string buffer_;
};

// True when the file open at `fd` starts with a level-5 header in this machine's byte order (one that
// write_header() could have written): variables can then be appended at its end.
bool is_native_level5(int fd);

}  // namespace refsim::mat5
