#pragma once
// The bytes of one data file. A file of up to kReadWholeLimit bytes is read
// whole: a copy that nothing done to the file later can change. A larger one
// is mapped read-only, so that only the pages a reader touches ever take
// memory and a huge or sparse file costs what is read of it. A mapped file
// cut short while the program runs would otherwise kill it with SIGBUS on the
// next read past its new end; instead the lost pages read as zeros, one
// `error:` line on standard error names the file, and files_cut_short()
// counts it, so the run can fail. A path is taken only when it names a
// regular file; a FIFO, a device or a folder is refused without ever blocking
// on it.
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

// Files up to this size are read whole rather than mapped. Beyond it a copy
// costs more than it is worth: every byte of it takes a fresh page, where a
// mapping takes pages only for what is read (for an objects file, mostly its
// object table).
inline constexpr std::uint64_t kReadWholeLimit = 1u << 20;

// How many mapped files were cut short under the program since it started.
std::uint32_t files_cut_short();

class FileBytes {
public:
    // Opens path (O_NONBLOCK, checked with fstat on the descriptor) and reads
    // or maps its size. `name` is how messages name the file. Throws
    // FileError "<name>: <reason>" when the file cannot be opened, read or
    // mapped, is not a regular file, is larger than max_size, or is cut short
    // while it is read.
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
    int guard_ = -1;           // the mapping's slot in the SIGBUS guard
    std::string name_;         // what the guard's message names
    Bytes held_;
};

}  // namespace qb
