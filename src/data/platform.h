#pragma once
// The few operating-system services the engine needs: per-user folders, the
// process locale and reserved address space committed piece by piece.
#include <cstdint>
#include <filesystem>
#include <string>

namespace qb {

// The per-user data folder: the application-data home joined with "tarnek".
// The "tarnek" folder itself is not created here.
std::filesystem::path user_data_dir();

// The user's pictures folder, where snapshots go.
std::filesystem::path pictures_dir();

// The XDG_PICTURES_DIR entry of a user-dirs.dirs text, for a home folder:
// "$HOME", "$HOME/..." and absolute values; empty when there is none valid.
std::filesystem::path pictures_entry(const std::string& user_dirs, const std::filesystem::path& home);

// Sets the character-type category of the process locale to UTF-8 (never
// LC_ALL: number formats stay "C").
void init_platform();

// Reserves size bytes of address space with no access; null on failure.
void* reserve_pages(std::uint64_t size);
// How much of a reservation of `wanted` bytes to make: all of it, unless the
// process runs under an address-space limit (RLIMIT_AS: ulimit -v, prlimit
// --as), which counts reserved pages that are never used as much as used
// ones. Then it is 1/share of the room the limit leaves now, in whole pages,
// so that the rest of the program (its heap, libraries and drivers) still
// has room; at least one page, at most `wanted`.
std::uint64_t reservable(std::uint64_t wanted, unsigned share);
// Makes every page that holds a byte of [address, address + size), inside a
// reservation, readable and writable; new pages read as zero. False on failure.
bool commit_pages(void* address, std::uint64_t size);
// Releases the whole reservation that begins at address; size must be the
// size that was reserved. A null address does nothing.
void release_pages(void* address, std::uint64_t size);

}  // namespace qb
