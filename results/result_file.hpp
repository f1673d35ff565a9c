// How results files are put on disk, for both formats.
//
//   Lock.     A results file is written by one run at a time: opening a sink takes an exclusive lock on
//             "<file>.lock" beside it (flock, so the kernel drops it when the process dies, also by
//             SIGKILL).  The lock file holds the pid of its holder, so that a second run can name it.
//             It is removed when the sink finishes; a killed run leaves it, holding a stale pid, and the
//             next run simply takes it over.
//   Fresh.    Every file a sink writes is created at a fresh name with O_EXCL | O_NOFOLLOW, after
//             removing whatever was at that name (a stale scratch file of a killed run, or a link): no
//             existing link is ever followed, so a link planted at a results or scratch name cannot
//             send the rows anywhere else.  The lock makes the removal safe: no other run uses the name.
//   Replace.  The results file itself is only ever replaced whole, by renaming a complete scratch file
//             over it (rename replaces a link at that name instead of following it).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "result_sink.hpp"

namespace refsim::detail {

// An open file descriptor, closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; returns close()'s result (0, or -1 with errno set).
    int close();

private:
    int fd_ = -1;
};

// Throws std::runtime_error "cannot write <kind> <file>: <what>" (kind: "results file", "run record", "report", ...).
[[noreturn]] void fail_writing(const std::filesystem::path& file, const std::string& what,
                               const std::string& kind = "results file");
// The same with the system's reason for `error` (an errno value).
[[noreturn]] void fail_writing_errno(const std::filesystem::path& file, int error,
                                     const std::string& kind = "results file");

// The exclusive lock of one results file; see the file comment.
class ResultFileLock {
public:
    // Throws std::runtime_error naming the file (and the pid of the run holding it) when it cannot be
    // taken; `kind` names what the file is in messages.
    explicit ResultFileLock(const std::filesystem::path& file, const std::string& kind = "results file");
    ~ResultFileLock() { release(); }
    ResultFileLock(const ResultFileLock&) = delete;
    ResultFileLock& operator=(const ResultFileLock&) = delete;
    void release();

    static std::filesystem::path lock_path(const std::filesystem::path& file);

private:
    std::filesystem::path lock_path_;
    UniqueFd fd_;
};

// What every results file sink keeps: the file, its scratch name beside it ("<file>.part"), its lock,
// the files that describe it (see ResultFileOptions) and where it is in begin() .. finish().
struct ResultFile {
    explicit ResultFile(const std::filesystem::path& file, const ResultFileOptions& options = {})
        : path(file), part_path(std::filesystem::path(file) += ".part"), lock(file), options(options) {}
    // Marks the file begun; a second begin(), or one after finish(), is the caller's error.
    void begin() {
        if (began) throw std::logic_error("results file " + path.string() + ": begin() called twice");
        if (finished) throw std::logic_error("results file " + path.string() + ": begin() after finish()");
        began = true;
    }
    // Renames the complete scratch file over the results; before the first time, removes the files that
    // describe the previous results.  Throws naming the results file.
    void replace_from_scratch();
    // Releases the lock at finish(), unless the options hold it until the sink is destroyed.
    void release_lock_at_finish() {
        if (!options.hold_lock) lock.release();
    }
    std::filesystem::path path;
    std::filesystem::path part_path;
    ResultFileLock lock;
    ResultFileOptions options;
    bool began = false;
    bool finished = false;
    bool replaced = false;
};

// Creates `path` anew and opens it for reading and writing; see "Fresh" above.  `results` names the
// results file in messages (as a `kind`).
UniqueFd create_fresh(const std::filesystem::path& path, const std::filesystem::path& results,
                      const std::string& kind = "results file");

// Writes all of `size` bytes at `offset`; false (errno set) when the system writes fewer.
bool write_all_at(int fd, const void* data, std::size_t size, off_t offset);

// Renames the complete scratch file `scratch` over `results`; throws naming `results`.
void replace_with(const std::filesystem::path& scratch, const std::filesystem::path& results,
                  const std::string& kind = "results file");

}  // namespace refsim::detail
