#pragma once
// The AVI reader: walks a RIFF "AVI " file, takes the format of the first
// video stream, collects that stream's frame chunks and decodes every one to a
// 24-bit RGB picture: uncompressed 24-bit frames ("DIB "), Cinepak ("cvid")
// and Indeo 4 / Indeo 5 ("IV41", "IV50").
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

struct oi_frame;

namespace qb {

// A video's pictures, read like a list of byte vectors. A frame that repeats
// the picture before it (an empty chunk, a frame that fails to decode or
// changes nothing) shares that picture's bytes, so it costs no copy.
class AviFrames {
public:
    using Picture = std::vector<std::uint8_t>;
    using Shared = std::shared_ptr<const Picture>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Picture;
        using difference_type = std::ptrdiff_t;
        using pointer = const Picture*;
        using reference = const Picture&;

        const_iterator() = default;
        explicit const_iterator(std::vector<Shared>::const_iterator at) : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        const_iterator& operator++() { ++at_; return *this; }
        const_iterator operator++(int) { return const_iterator(at_++); }
        difference_type operator-(const const_iterator& other) const { return at_ - other.at_; }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        std::vector<Shared>::const_iterator at_;
    };
    using iterator = const_iterator;
    using value_type = Picture;

    std::size_t size() const { return pictures_.size(); }
    bool empty() const { return pictures_.empty(); }
    const Picture& operator[](std::size_t k) const { return *pictures_[k]; }
    const Picture& front() const { return *pictures_.front(); }
    const Picture& back() const { return *pictures_.back(); }
    const_iterator begin() const { return const_iterator(pictures_.begin()); }
    const_iterator end() const { return const_iterator(pictures_.end()); }

    // The storage of frame k, for telling which frames share a picture.
    const Shared& shared(std::size_t k) const { return pictures_[k]; }
    void push_back(Shared picture) { pictures_.push_back(std::move(picture)); }

    template <class List>
    friend bool operator==(const AviFrames& a, const List& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (a[k] != b[k]) return false;
        return true;
    }

private:
    std::vector<Shared> pictures_;
};

struct AviVideo {
    std::uint32_t width = 0;        // 0 when no video format was found
    std::int32_t height = 0;        // the absolute value once the format is accepted
    std::string compression;        // the format's four bytes, "DIB " for code 0
    std::uint32_t stream_frames = 0;  // the stream's declared length, or the chunk count
    // One picture per frame chunk, in stream order: width x height pixels of
    // red, green, blue, rows top to bottom.
    AviFrames frames;
};

// Reads a video frame by frame into one picture that each frame overwrites,
// for a player that shows a frame and moves on: no frame costs memory of its
// own. decode_avi is this reader keeping every picture. The bytes must outlive
// the reader. Never raises for malformed data. A declared picture larger than
// 4 MiB whose stream holds less than 1/64 of its size in frame data is
// refused like an unusable file: no decoder is made, no picture given.
class AviReader {
public:
    enum class Frame {
        kNew,     // picture() holds the next frame
        kRepeat,  // the chunk repeats the frame before: picture() is unchanged
        kNone,    // the chunk makes no frame (a short uncompressed chunk)
        kEnd,     // no chunk is left, or the video cannot be decoded
    };

    explicit AviReader(const std::vector<std::uint8_t>& bytes);
    ~AviReader();
    AviReader(const AviReader&) = delete;
    AviReader& operator=(const AviReader&) = delete;

    // The stream's fields, as decode_avi gives them; no frames.
    const AviVideo& video() const { return video_; }
    // Decodes the next frame chunk.
    Frame next();
    // width x height pixels of red, green, blue, rows top to bottom; black
    // before the first frame. Empty when the video cannot be decoded.
    const AviFrames::Picture& picture() const;
    // How many bytes of new pictures the stream's data justifies keeping:
    // at least one picture of an accepted stream, at most 512 MiB.
    std::uint64_t decoded_budget() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    AviVideo video_;
};

// Never raises for malformed data: a file it cannot use yields no pictures.
// Decoding stops once max_frames pictures are made; the stream's fields are
// read in full either way.
AviVideo decode_avi(const std::vector<std::uint8_t>& bytes,
                    std::size_t max_frames = std::numeric_limits<std::size_t>::max());

// The AVI file that an "Image\\AVI" object's contents carry after the image
// header, or nothing. Raises FormatError when the contents are cut short.
std::vector<std::uint8_t> avi_of_image(const std::vector<std::uint8_t>& contents);

// The two dithered conversions of a decoded Indeo picture into rgb, three
// bytes per pixel, rows of frame.width pixels. The table conversion serves
// Indeo 4 streams and widths that are not a multiple of 8.
void intel_rgb24_table(const oi_frame& frame, std::uint8_t* rgb);
void intel_rgb24_mmx(const oi_frame& frame, std::uint8_t* rgb);

}  // namespace qb
