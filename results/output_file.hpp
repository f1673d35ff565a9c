// Every other file refsim makes (the run record, reports, plots, the audit's account, FMU archives) is put
// on disk the way the results files are (result_file.hpp): under the lock of its name ("<file>.lock"),
// written into a fresh scratch file "<file>.part" (created with O_EXCL | O_NOFOLLOW after removing
// whatever was at that name, so that a link planted there is replaced, never followed), and renamed over
// the file once complete.  A failure, or an object destroyed before commit(), removes the scratch file and
// leaves the previous file as it was; a process killed meanwhile leaves a scratch file that the next
// writer of the name removes.
//
// And the inputs: a file refsim reads is opened without blocking (a FIFO at its name cannot hang the
// program), must be a regular file and is read up to a bound.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "result_file.hpp"

namespace refsim {

class OutputFile {
public:
    // Takes the lock of `file` and creates its scratch file; `kind` names the file in messages ("run
    // record", "report", ...): "cannot write <kind> <file>: <reason>".
    OutputFile(const std::filesystem::path& file, std::string kind);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& scratch_path() const { return part_path_; }
    // The scratch file, open for reading and writing (for a writer that takes a descriptor).
    int fd() const { return fd_.get(); }
    // Appends `data`; throws naming the file when the system takes less (a full disk).
    void write(std::string_view data);
    // Puts the complete file in place: flushed to the disk, renamed over the file, the lock released.
    // Throws naming the file; the previous file then stays.
    void commit();
    // Drops the scratch file and the lock (also done by the destructor when commit() did not run).
    void discard() noexcept;

private:
    std::filesystem::path path_;
    std::filesystem::path part_path_;
    std::string kind_;
    detail::ResultFileLock lock_;
    detail::UniqueFd fd_;
    off_t size_ = 0;
    bool done_ = false;
};

// Writes `data` as the whole of `file` through an OutputFile.
void write_output_file(const std::filesystem::path& file, std::string_view data, const std::string& kind);

// Opens `file` for reading without blocking, refusing anything but a regular file and a file larger than
// `limit` bytes; throws std::runtime_error naming the file ("cannot read <kind> <file>" when it does not
// exist; "<kind> <file> is a folder / is not a regular file / is N bytes, beyond the limit of L bytes").  The descriptor is left blocking.
detail::UniqueFd open_input_file(const std::filesystem::path& file, std::size_t limit, const std::string& kind);
// The whole of such a file, read to the bound and no further (should it grow meanwhile).
std::string read_input_file(const std::filesystem::path& file, std::size_t limit, const std::string& kind);

// Whether two names reach one existing file, also through links (hard or symbolic).
bool same_existing_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace refsim
