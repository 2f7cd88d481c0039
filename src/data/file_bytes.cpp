#include "data/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qb {

namespace {

[[noreturn]] void fail(const std::string& name, const std::string& reason) {
    throw FileError(name + ": " + reason);
}

[[noreturn]] void fail_errno(const std::string& name, int error) { fail(name, std::strerror(error)); }

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// Closes the descriptor on every way out; the mapping outlives it.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::shared_ptr<const FileBytes> FileBytes::open(const std::filesystem::path& path, const std::string& name,
                                                 std::uint64_t max_size) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. The type is checked on the open descriptor, so nothing can
    // swap the file between the check and the use.
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) fail_errno(name, errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) fail_errno(name, errno);
    if (!S_ISREG(st.st_mode)) fail(name, std::string("not a regular file but ") + kind_of(st.st_mode));
    const auto size = std::uint64_t(st.st_size);
    if (size > max_size)
        fail(name, "file of " + std::to_string(size) + " bytes exceeds the format's limit of " +
                       std::to_string(max_size) + " bytes");

    std::shared_ptr<FileBytes> bytes(new FileBytes);
    if (size == 0) return bytes;  // nothing to map: an empty view
    void* mapping = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapping == MAP_FAILED) fail_errno(name, errno);
    bytes->mapping_ = mapping;
    bytes->data_ = static_cast<const std::uint8_t*>(mapping);
    bytes->size_ = std::size_t(size);
    return bytes;
}

std::shared_ptr<const FileBytes> FileBytes::hold(Bytes bytes) {
    std::shared_ptr<FileBytes> held(new FileBytes);
    held->held_ = std::move(bytes);
    held->data_ = held->held_.data();
    held->size_ = held->held_.size();
    return held;
}

FileBytes::~FileBytes() {
    if (mapping_) ::munmap(mapping_, size_);
}

}  // namespace qb
