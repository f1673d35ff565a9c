// Whole files written as the results files are, and inputs read without blocking; see output_file.hpp.
#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace refsim {

namespace fs = std::filesystem;

namespace {

// Builds an output beside its target and swaps it in whole, and reads inputs up to a size limit.
// An OutputFile takes the lock, then creates the scratch file; write() appends at size_, and
// commit() syncs, closes, renames and unlocks, in that order. Both commit() and discard() set
// done_, so the destructor's discard() does nothing after either. Inputs are checked on the open
// descriptor before their bytes are read.
fs::path scratch_of(const fs::path& file) {
    fs::path part = file;
    part += ".part";
    return part;
}

}  // namespace

// Members initialise in declaration order, so kind_ is ready when lock_ uses it. If the body
// throws, the destructor does not run, but lock_'s own destructor still gives the lock back.
OutputFile::OutputFile(const fs::path& file, std::string kind)
    : path_(file), part_path_(scratch_of(file)), kind_(std::move(kind)), lock_(file, kind_) {
    struct stat st {};
    // stat follows links, so a link to a folder is refused too; a missing file passes.
    if (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        detail::fail_writing(path_, "it is a folder", kind_);
    fd_ = detail::create_fresh(part_path_, path_, kind_);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::write(std::string_view data) {
    if (done_ || !fd_) throw std::logic_error(kind_ + " " + path_.string() + ": write() after commit()");
    if (!detail::write_all_at(fd_.get(), data.data(), data.size(), size_)) {
        // Saved first, because the close and unlink in discard() can overwrite errno.
        const int error = errno;
        discard();
        detail::fail_writing_errno(path_, error, kind_);
    }
    // Counts only bytes passed to write(); output sent straight through fd() does not move this
    // offset.
    size_ += static_cast<off_t>(data.size());
}

void OutputFile::commit() {
    if (done_) throw std::logic_error(kind_ + " " + path_.string() + ": commit() twice");
    // A file that is renamed into place must be whole on the disk first: a crash after the rename would
    // otherwise leave an empty file where the previous one was.
    if (::fsync(fd_.get()) != 0 && errno != EINVAL) {
        const int error = errno;
        discard();
        detail::fail_writing_errno(path_, error, kind_);
    }
    if (fd_.close() != 0) {
        const int error = errno;
        discard();
        detail::fail_writing_errno(path_, error, kind_);
    }
    // Set before the rename because replace_with() removes the scratch file itself on failure,
    // leaving only the lock to release.
    done_ = true;
    try {
        detail::replace_with(part_path_, path_, kind_);
    } catch (...) {
        lock_.release();
        throw;
    }
    lock_.release();
}

void OutputFile::discard() noexcept {
    if (done_) return;
    done_ = true;
    fd_.close();
    ::unlink(part_path_.c_str());
    // Released last: once the lock is free, another writer may create the same scratch name, which
    // a later unlink would delete.
    lock_.release();
}

void write_output_file(const fs::path& file, std::string_view data, const std::string& kind) {
    OutputFile out(file, kind);
    out.write(data);
    out.commit();
}

detail::UniqueFd open_input_file(const fs::path& file, std::size_t limit, const std::string& kind) {
    const std::string named = kind + " " + file.string();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    detail::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (errno == ENOENT) throw std::runtime_error("cannot read " + named);  // it does not exist
        throw std::runtime_error("cannot read " + named + ": " + std::strerror(errno));
    }
    struct stat st {};
    // Asks the descriptor, not the name, so the checks apply to the very file that will be read.
    if (::fstat(fd.get(), &st) != 0) throw std::runtime_error("cannot read " + named + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw std::runtime_error(named + " is a folder");
    if (!S_ISREG(st.st_mode)) throw std::runtime_error(named + " is not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > limit)
        throw std::runtime_error(named + " is " + std::to_string(st.st_size) + " bytes, beyond the limit of " +
                                 std::to_string(limit) + " bytes");
    // Clears O_NONBLOCK alone and keeps the other status flags.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw std::runtime_error("cannot read " + named + ": " + std::strerror(errno));
    return fd;
}

std::string read_input_file(const fs::path& file, std::size_t limit, const std::string& kind) {
    const detail::UniqueFd fd = open_input_file(file, limit, kind);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read " + kind + " " + file.string() + ": " + std::strerror(errno));
        if (n == 0) return text;
        // Tested before appending, so text never exceeds the limit: with a limit of 70000 and
        // 65536 bytes held, 4464 more fit and 4465 throw.
        if (text.size() + static_cast<std::size_t>(n) > limit)
            throw std::runtime_error(kind + " " + file.string() + " is more than " + std::to_string(limit) +
                                     " bytes, beyond the limit");
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Inode numbers are unique only within one device, so both must match; false if either name cannot
// be examined.
bool same_existing_file(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace refsim
