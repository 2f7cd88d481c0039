#include "vm/compiler/pcode_ast.h"

#include <algorithm>
#include <cstring>

namespace vm::pc {

namespace {

// Blocks grow with the tree, so that a large text takes few of them and a
// small one little memory.
constexpr std::size_t kFirstBlock = 4096;
constexpr std::size_t kLargestBlock = 4 << 20;

// Alignments are powers of two.
std::size_t padding(const std::byte* at, std::size_t align) {
    return (align - (reinterpret_cast<std::uintptr_t>(at) & (align - 1))) & (align - 1);
}

}  // namespace

SyntaxArena::SyntaxArena() = default;

SyntaxArena::SyntaxArena(SyntaxArena& names) : names_(&names) {}

void SyntaxArena::reset() {
    // Blocks only grow: the last is the largest. Interned texts live in
    // the nodes' blocks too, so an arena that interns its own keeps them.
    if (names_ == this) {
        texts_.clear();
        text_count_ = 0;
    }
    if (blocks_.empty()) return;
    std::unique_ptr<std::byte[]> kept = std::move(blocks_.back());
    const std::size_t kept_size = left_ + std::size_t(next_ - kept.get());
    blocks_.clear();
    next_ = kept.get();
    left_ = kept_size;
    size_ = kept_size;
    blocks_.push_back(std::move(kept));
}

void* SyntaxArena::allocate(std::size_t size, std::size_t align) {
    std::size_t pad = padding(next_, align);
    if (pad + size > left_) {
        const std::size_t last = blocks_.empty() ? kFirstBlock / 2 : std::min(size_, kLargestBlock);
        const std::size_t block = std::max(std::min(2 * last, kLargestBlock), size + align);
        blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block));
        size_ += block;
        next_ = blocks_.back().get();
        left_ = block;
        pad = padding(next_, align);
    }
    void* out = next_ + pad;
    next_ += pad + size;
    left_ -= pad + size;
    return out;
}

Name SyntaxArena::intern(std::string_view text) {
    if (names_ != this) return names_->intern(text);
    if (text.empty()) return Name();
    if (2 * (text_count_ + 1) > texts_.size()) grow_texts();
    const auto hash = std::uint32_t(TextHash()(text));
    const std::size_t mask = texts_.size() - 1;
    std::size_t i = hash & mask;
    for (; texts_[i].data; i = (i + 1) & mask) {
        const Text& t = texts_[i];
        if (t.hash == hash && std::string_view(t.data, t.size) == text) return Name({t.data, t.size});
    }
    char* copy = static_cast<char*>(allocate(text.size(), 1));
    std::memcpy(copy, text.data(), text.size());
    texts_[i] = {copy, std::uint32_t(text.size()), hash};
    ++text_count_;
    return Name({copy, text.size()});
}

void SyntaxArena::grow_texts() {
    std::vector<Text> old(std::max<std::size_t>(256, 2 * texts_.size()));
    old.swap(texts_);
    const std::size_t mask = texts_.size() - 1;
    for (const Text& t : old) {
        if (!t.data) continue;
        std::size_t i = t.hash & mask;
        while (texts_[i].data) i = (i + 1) & mask;
        texts_[i] = t;
    }
}

}  // namespace vm::pc
