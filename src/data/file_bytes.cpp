#include "data/file_bytes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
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

// Reads size bytes from the start of the file; a file that ends sooner was
// cut short since its size was taken.
Bytes read_whole(int fd, std::size_t size, const std::string& name) {
    Bytes bytes(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_errno(name, errno);
        if (n == 0)
            fail(name, "cut short while being read (" + std::to_string(done) + " of " + std::to_string(size) +
                           " bytes)");
        done += std::size_t(n);
    }
    return bytes;
}

// --- the SIGBUS guard of mapped files ---
//
// A read past the end of a mapped file that was cut short raises SIGBUS. The
// handler looks the address up among the mapped files and, when it is one of
// theirs, maps a page of zeros over the faulting page and lets the read run
// again. The slots are read without a lock, as a handler must: a range is
// published by its begin (stored last, cleared first), a slot is claimed by
// its name going from null.
struct GuardSlot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<const char*> name{nullptr};
    std::atomic<bool> reported{false};
};

// Every mapped file of every world alive takes one: a data folder may hold
// hundreds of files past kReadWholeLimit.
constexpr int kGuardSlots = 4096;
GuardSlot guard_slots[kGuardSlots];
std::atomic<unsigned> next_guard_slot{0};
std::atomic<std::uint32_t> cut_short_count{0};
struct sigaction previous_action {};
std::uintptr_t page_size = 4096;

void write_text(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= std::size_t(n);
    }
}

// Whatever handled SIGBUS before the guard handles the signals the guard
// does not own, as if the guard were not there.
void pass_on(int signal, siginfo_t* info, void* context) {
    if (previous_action.sa_flags & SA_SIGINFO) {
        if (previous_action.sa_sigaction) previous_action.sa_sigaction(signal, info, context);
        return;
    }
    if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
        previous_action.sa_handler(signal);
        return;
    }
    // The default action: a fault repeats on return and now ends the
    // program; a signal someone sent is sent again.
    ::sigaction(SIGBUS, &previous_action, nullptr);
    if (info->si_code <= 0) ::raise(signal);
}

void on_sigbus(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (info->si_code > 0) {  // a fault, not a signal someone sent
        for (GuardSlot& slot : guard_slots) {
            const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
            if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire)) continue;
            void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
            if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
                break;
            if (!slot.reported.exchange(true)) {
                cut_short_count.fetch_add(1);
                write_text("error: ");
                write_text(slot.name.load());
                write_text(": cut short while in use; the bytes it lost read as zeros\n");
            }
            errno = saved_errno;
            return;
        }
    }
    pass_on(signal, info, context);
    errno = saved_errno;
}

// Installs the handler once, before the first mapping; false when it cannot be.
bool install_guard() {
    static const bool installed = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        if (size > 0) page_size = std::uintptr_t(size);
        struct sigaction action {};
        action.sa_sigaction = on_sigbus;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previous_action) == 0;
    }();
    return installed;
}

// The slot now guarding [data, data + size), or -1 when every slot is taken.
int guard(const std::uint8_t* data, std::size_t size, const char* name) {
    // The search starts past the slot taken last, where the free ones are.
    const unsigned first = next_guard_slot.load(std::memory_order_relaxed);
    for (unsigned n = 0; n < unsigned(kGuardSlots); ++n) {
        const int i = int((first + n) % unsigned(kGuardSlots));
        GuardSlot& slot = guard_slots[i];
        const char* free_slot = nullptr;
        if (!slot.name.compare_exchange_strong(free_slot, name)) continue;
        slot.reported.store(false);
        slot.end.store(reinterpret_cast<std::uintptr_t>(data) + size, std::memory_order_release);
        slot.begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
        next_guard_slot.store(unsigned(i + 1), std::memory_order_relaxed);
        return i;
    }
    return -1;
}

void unguard(int index) {
    GuardSlot& slot = guard_slots[index];
    slot.begin.store(0, std::memory_order_release);
    slot.end.store(0, std::memory_order_release);
    slot.name.store(nullptr, std::memory_order_release);
}

}  // namespace

std::uint32_t files_cut_short() { return cut_short_count.load(); }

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

    if (size <= kReadWholeLimit) return hold(read_whole(file.fd, std::size_t(size), name));
    if (!install_guard()) fail_errno(name, errno);

    std::shared_ptr<FileBytes> bytes(new FileBytes);
    bytes->name_ = name;
    void* mapping = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapping == MAP_FAILED) fail_errno(name, errno);
    bytes->mapping_ = mapping;
    bytes->data_ = static_cast<const std::uint8_t*>(mapping);
    bytes->size_ = std::size_t(size);
    bytes->guard_ = guard(bytes->data_, bytes->size_, bytes->name_.c_str());
    if (bytes->guard_ < 0) fail(name, "too many large files mapped at once");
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
    if (guard_ >= 0) unguard(guard_);
    if (mapping_) ::munmap(mapping_, size_);
}

}  // namespace qb
