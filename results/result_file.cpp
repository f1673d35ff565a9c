// Locks, fresh scratch files and whole-file replacement of results files (see result_file.hpp).
#include "result_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace refsim::detail {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::close() {
    if (fd_ < 0) return 0;
    const int fd = release();
    return ::close(fd);  // not retried on EINTR: on Linux the descriptor is gone either way
}

void fail_writing(const fs::path& file, const std::string& what, const std::string& kind) {
    throw std::runtime_error("cannot write " + kind + " " + file.string() + ": " + what);
}

void fail_writing_errno(const fs::path& file, int error, const std::string& kind) {
    fail_writing(file, error != 0 ? std::strerror(error) : "unknown error", kind);
}

fs::path ResultFileLock::lock_path(const fs::path& file) {
    fs::path lock = file;
    lock += ".lock";
    return lock;
}

namespace {

// The pid a lock file holds, or "" when it holds none yet (its holder is about to write it).
std::string holder_of(int fd) {
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return "";
    std::string pid(buffer, static_cast<std::size_t>(n));
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    for (char c : pid)
        if (c < '0' || c > '9') return "";
    return pid;
}

}  // namespace

ResultFileLock::ResultFileLock(const fs::path& file, const std::string& kind) : lock_path_(lock_path(file)) {
    // The holder removes the lock file when it finishes; a run that opened the old file just before that
    // then holds a lock on a file no longer at the name, so it checks and starts over.
    for (int attempt = 0;; ++attempt) {
        UniqueFd fd(::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        // A link at the lock's name is no lock any run holds (every run creates a plain file there): it
        // is removed, never followed.
        if (!fd && errno == ELOOP && attempt < 100 && ::unlink(lock_path_.c_str()) == 0) continue;
        if (!fd) fail_writing(file, "cannot create its lock file " + lock_path_.string() + ": " + std::strerror(errno), kind);
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1)
            fail_writing(file, "its lock file " + lock_path_.string() + " is not a plain file", kind);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) fail_writing(file, std::string("cannot lock it: ") + std::strerror(errno), kind);
            const std::string pid = holder_of(fd.get());
            throw std::runtime_error(kind + " " + file.string() + " is being written by another run (" +
                                     (pid.empty() ? std::string("refsim") : "refsim, pid " + pid) +
                                     "); wait for it to end or choose another " + kind);
        }
        struct stat named {};
        if (::lstat(lock_path_.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd.get(), 0) != 0 || !write_all_at(fd.get(), pid.data(), pid.size(), 0))
                fail_writing(file, "cannot write its lock file " + lock_path_.string() + ": " + std::strerror(errno), kind);
            fd_ = std::move(fd);
            return;
        }
        if (attempt == 100) fail_writing(file, "its lock file " + lock_path_.string() + " keeps being replaced", kind);
    }
}

void ResultFileLock::release() {
    if (!fd_) return;
    ::unlink(lock_path_.c_str());  // while still locked: see the constructor
    fd_.close();
}

UniqueFd create_fresh(const fs::path& path, const fs::path& results, const std::string& kind) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        fail_writing(results, "cannot remove the old " + path.string() + ": " + std::strerror(errno), kind);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) fail_writing(results, "cannot create " + path.string() + ": " + std::strerror(errno), kind);
    return fd;
}

bool write_all_at(int fd, const void* data, std::size_t size, off_t offset) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, p + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void replace_with(const fs::path& scratch, const fs::path& results, const std::string& kind) {
    if (::rename(scratch.c_str(), results.c_str()) != 0) {
        const int error = errno;
        ::unlink(scratch.c_str());
        fail_writing_errno(results, error, kind);
    }
}

void ResultFile::replace_from_scratch() {
    if (!replaced) {
        // A description of the previous results must not outlive them: it goes first, so that a run
        // killed in between leaves the previous results without a description, never new results with
        // the old one.
        for (const fs::path& companion : options.companions)
            if (::unlink(companion.c_str()) != 0 && errno != ENOENT) {
                const int error = errno;
                ::unlink(part_path.c_str());
                fail_writing(path, "cannot remove " + companion.string() + ": " + std::strerror(error));
            }
    }
    replace_with(part_path, path);
    replaced = true;
}

}  // namespace refsim::detail
