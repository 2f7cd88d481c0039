#pragma once
// The bytes of one data file, mapped read-only: only the pages a reader
// touches ever take memory, so a huge or sparse file costs what is read of
// it. A path is taken only when it names a regular file; a FIFO, a device or
// a folder is refused without ever blocking on it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "data/contents.h"

namespace qb {

// A file that cannot be used: the message names the file and, for a failed
// system call, the operating system's reason. A FormatError, so that every
// reader's catch of bad data also catches it.
class FileError : public FormatError {
public:
    using FormatError::FormatError;
};

// The largest file an objects file or the core module can be: both address
// their bytes with 32-bit offsets and sizes.
inline constexpr std::uint64_t kMaxDataFileSize = 0xFFFFFFFF;

class FileBytes {
public:
    // Opens path (O_NONBLOCK, checked with fstat on the descriptor) and maps
    // its size. `name` is how messages name the file. Throws FileError
    // "<name>: <reason>" when the file cannot be opened or mapped, is not a
    // regular file, or is larger than max_size.
    static std::shared_ptr<const FileBytes> open(const std::filesystem::path& path, const std::string& name,
                                                 std::uint64_t max_size = kMaxDataFileSize);

    // Bytes already in memory, held as they are.
    static std::shared_ptr<const FileBytes> hold(Bytes bytes);

    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    ByteView view() const { return {data_, size_}; }

private:
    FileBytes() = default;

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;  // what munmap releases; null for held bytes
    Bytes held_;
};

}  // namespace qb
