#include "assets/avi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>

#include "assets/video/cinepak.h"
#include "assets/video/ivi.h"
#include "data/byte_order.h"
#include "data/contents.h"

namespace qb {
namespace {

using Picture = AviFrames::Picture;

// Only widths of 1 to 4096 are decoded. Heights are stored signed and are
// bounded the same way: abs(INT_MIN) is undefined and a height of a few
// million would ask for gigabytes per picture.
constexpr std::uint32_t kMaxWidth = 4096;
constexpr std::int64_t kMaxHeight = 4096;
// A picture costs no more than its data can justify: a few bytes declaring
// a 4096 x 4096 picture would cost 48 MiB per picture, and more in a
// decoder's planes. Pictures up to kFreePictureBytes are always decoded; a
// larger one needs its stream's frame data to be at least 1/kMaxExpansion of
// its size (a real video's frames hold far more), else the stream gives no
// pictures at all.
constexpr std::uint64_t kFreePictureBytes = std::uint64_t(4) << 20;
constexpr std::uint64_t kMaxExpansion = 64;
// New pictures are kept up to a budget of the same kind, and never beyond
// kMaxDecodedBytes; the rest of the stream is dropped. A repeated picture is
// shared and costs nothing here.
constexpr std::uint64_t kFreeDecodedBytes = std::uint64_t(64) << 20;
constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t(512) << 20;

bool is_code(const std::uint8_t* p, const char (&code)[5]) { return std::memcmp(p, code, 4) == 0; }

struct FrameChunk {
    std::size_t offset;
    std::size_t size;
};

struct StreamInfo {
    bool have_format = false;
    std::uint32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bit_count = 0;
    std::uint32_t compression = 0;
    std::uint32_t stream_frames = 0;
    std::vector<FrameChunk> frames;
    std::uint64_t frame_bytes = 0;  // the frame chunks' sizes added up
};

// The bytes of new pictures a stream may decode, for its frame data.
std::uint64_t budget_for(std::uint64_t frame_bytes) {
    return std::min(kMaxDecodedBytes, std::max(kFreeDecodedBytes, kMaxExpansion * frame_bytes));
}

// Frame chunks of stream 0 ("00db", "00dc", ...): the third character is not tested.
bool is_frame_code(const std::uint8_t* code) {
    return code[0] == '0' && code[1] == '0' && (code[3] == 'b' || code[3] == 'c');
}

// The chunk walk. Lists nest; the walk keeps its own stack instead of
// recursing, because a hostile file can nest a list every 12 bytes.
StreamInfo walk(const std::vector<std::uint8_t>& file) {
    struct Range {
        std::size_t pos, end;
        bool movi;
    };
    StreamInfo info;
    std::uint8_t stream_type[4] = {};
    std::vector<Range> stack{{12, file.size(), false}};
    while (!stack.empty()) {
        Range& range = stack.back();
        if (range.pos > range.end || range.end - range.pos < 8) {
            stack.pop_back();
            continue;
        }
        const std::uint8_t* head = file.data() + range.pos;
        const std::size_t stored = load_le32(head + 4);
        const std::size_t data_pos = range.pos + 8;
        const std::size_t d = std::min(stored, range.end - data_pos);
        const std::uint8_t* data = head + 8;
        const std::size_t next = data_pos + ((d + 1) & ~std::size_t(1));
        if (is_code(head, "LIST") && d >= 4) {
            const Range inner{range.pos + 12, data_pos + d, range.movi || is_code(data, "movi")};
            range.pos = next;
            stack.push_back(inner);  // invalidates range
            continue;
        }
        if (is_code(head, "strh") && d >= 36) {
            std::memcpy(stream_type, data, 4);
            if (is_code(stream_type, "vids") && !info.have_format) info.stream_frames = load_le32(data + 32);
        } else if (is_code(head, "strf") && is_code(stream_type, "vids") && !info.have_format && d >= 40) {
            info.have_format = true;
            info.width = load_le32(data + 4);
            info.height = std::int32_t(load_le32(data + 8));
            info.bit_count = load_le16(data + 14);
            info.compression = load_le32(data + 16);
        } else if (range.movi && is_frame_code(head)) {
            info.frames.push_back({data_pos, d});
            info.frame_bytes += d;
        }
        range.pos = next;
    }
    return info;
}

// Collects pictures up to the frame limit and the byte budget of new ones.
class Pictures {
public:
    Pictures(AviFrames& out, std::size_t picture_size, std::size_t max_frames, std::uint64_t budget)
        : out_(out), size_(picture_size), max_frames_(max_frames), budget_(budget) {}

    // No more frames are wanted: decoding stops.
    bool done() const { return out_.size() >= max_frames_; }
    // A new picture would pass the budget: decoding stops.
    bool full() const { return used_ + size_ > budget_; }

    void add(Picture picture) {
        used_ += size_;
        out_.push_back(std::make_shared<const Picture>(std::move(picture)));
    }
    // The last picture again, shared.
    void repeat() { out_.push_back(out_.shared(out_.size() - 1)); }

private:
    AviFrames& out_;
    std::size_t size_;
    std::size_t max_frames_;
    std::uint64_t budget_;
    std::uint64_t used_ = 0;
};

enum class Kind { kNone, kDib, kCinepak, kIndeo };

}  // namespace

struct AviReader::State {
    explicit State(const std::vector<std::uint8_t>& bytes) : file(bytes), info(walk(bytes)) {}

    const std::vector<std::uint8_t>& file;
    StreamInfo info;
    Kind kind = Kind::kNone;
    std::size_t width = 0, height = 0;  // once accepted
    std::size_t next_chunk = 0;
    bool have_picture = false;
    Picture picture;  // uncompressed and Indeo frames
    std::optional<CinepakDecoder> cinepak;
    oi_decoder* indeo = nullptr;
    bool table = false;  // the Indeo conversion

    Frame next_dib(const FrameChunk& chunk);
    Frame next_cinepak(const FrameChunk& chunk);
    Frame next_indeo(const FrameChunk& chunk);
};

AviReader::AviReader(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 12 || !is_code(bytes.data(), "RIFF") || !is_code(bytes.data() + 8, "AVI ")) return;
    state_ = std::make_unique<State>(bytes);
    const StreamInfo& info = state_->info;
    // A video stream header without a format still gives its declared length.
    video_.stream_frames = info.stream_frames;
    if (!info.have_format) return;
    video_.width = info.width;
    video_.height = info.height;
    const std::uint32_t code = info.compression;
    const char text[4] = {char(code), char(code >> 8), char(code >> 16), char(code >> 24)};
    video_.compression = code == 0 ? std::string("DIB ") : std::string(text, 4);
    const std::int64_t height = std::abs(std::int64_t(info.height));
    if (video_.width == 0 || video_.width > kMaxWidth || height > kMaxHeight) return;
    video_.height = std::int32_t(height);
    if (video_.stream_frames == 0) video_.stream_frames = std::uint32_t(info.frames.size());

    state_->width = video_.width;
    state_->height = std::size_t(video_.height);
    const std::size_t picture_size = state_->width * state_->height * 3;
    if (picture_size > kFreePictureBytes && picture_size / kMaxExpansion > info.frame_bytes) return;
    if (video_.compression == "DIB ") {
        if (info.bit_count != 24) return;
        state_->kind = Kind::kDib;
        state_->picture.resize(picture_size);
    } else if (video_.compression == "cvid") {
        state_->kind = Kind::kCinepak;
        state_->cinepak.emplace(std::int32_t(video_.width), video_.height);
    } else {
        state_->indeo = oi_create(info.compression);
        if (!state_->indeo) return;
        oi_limit_picture(state_->indeo, std::int32_t(video_.width), video_.height);
        state_->kind = Kind::kIndeo;
        state_->table = video_.compression == "iv41" || video_.compression == "IV41" || video_.width % 8 != 0;
        state_->picture.resize(picture_size);  // black before the first frame
    }
}

std::uint64_t AviReader::decoded_budget() const { return state_ ? budget_for(state_->info.frame_bytes) : 0; }

AviReader::~AviReader() {
    if (state_ && state_->indeo) oi_destroy(state_->indeo);
}

const AviFrames::Picture& AviReader::picture() const {
    static const Picture none;
    if (!state_) return none;
    return state_->cinepak ? state_->cinepak->picture() : state_->picture;
}

AviReader::Frame AviReader::next() {
    if (!state_ || state_->kind == Kind::kNone || state_->next_chunk >= state_->info.frames.size()) return Frame::kEnd;
    const FrameChunk& chunk = state_->info.frames[state_->next_chunk++];
    Frame frame = Frame::kNone;
    switch (state_->kind) {
    case Kind::kDib: frame = state_->next_dib(chunk); break;
    case Kind::kCinepak: frame = state_->next_cinepak(chunk); break;
    case Kind::kIndeo: frame = state_->next_indeo(chunk); break;
    case Kind::kNone: break;
    }
    if (frame == Frame::kNew) state_->have_picture = true;
    return frame;
}

AviReader::Frame AviReader::State::next_dib(const FrameChunk& chunk) {
    const std::size_t row_size = (3 * width + 3) & ~std::size_t(3);
    if (chunk.size == 0 && have_picture) return Frame::kRepeat;
    if (chunk.size < height * row_size) return Frame::kNone;
    const bool bottom_up = info.height > 0;
    const std::uint8_t* rows = file.data() + chunk.offset;
    for (std::size_t k = 0; k < height; ++k) {
        const std::uint8_t* src = rows + (bottom_up ? height - 1 - k : k) * row_size;
        std::uint8_t* dst = picture.data() + k * width * 3;
        for (std::size_t x = 0; x < width; ++x) {
            dst[3 * x + 0] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x + 0];
        }
    }
    return Frame::kNew;
}

AviReader::Frame AviReader::State::next_cinepak(const FrameChunk& chunk) {
    const bool drawn = cinepak->decode({file.data() + chunk.offset, chunk.size});
    return drawn || !have_picture ? Frame::kNew : Frame::kRepeat;
}

AviReader::Frame AviReader::State::next_indeo(const FrameChunk& chunk) {
    oi_frame frame{};
    const std::int32_t result = oi_decode(indeo, file.data() + chunk.offset, chunk.size, &frame);
    // Running out of memory is no fault of the frame: it goes to the caller,
    // as from every reader (the decoder's flat interface only returns codes).
    if (result == OI_OUT_OF_MEMORY) throw std::bad_alloc();
    if (result == OI_OK && frame.width == std::int32_t(width) && frame.height == std::int32_t(height) &&
        frame.width > 0 && frame.height > 0) {
        (table ? intel_rgb24_table : intel_rgb24_mmx)(frame, picture.data());
        return Frame::kNew;
    }
    // A frame that fails to decode repeats the previous picture (black before the first).
    return have_picture ? Frame::kRepeat : Frame::kNew;
}

namespace {

constexpr std::uint8_t clamp_byte(std::int32_t v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// Dither tables, indexed by (x AND 3) + 4 * (y AND 3).
constexpr std::int32_t kDitherR[16] = {0, 1, -1, 2, 2, -1, 1, 0, 1, 0, 2, -1, -1, 2, 0, 1};
constexpr std::int32_t kDitherG[16] = {-1, 3, -1, 3, 2, 0, 0, 2, 3, -1, 3, -1, 0, 2, 2, 0};
constexpr std::int32_t kDitherB[16] = {-1, 2, 0, 1, 0, 1, -1, 2, 2, -1, 1, 0, 1, 0, 2, -1};
constexpr std::uint16_t kBiasR[16] = {26252, 25640, 26048, 25844, 25844, 26048, 25640, 26252,
                                      25640, 26252, 25844, 26048, 26048, 25844, 26252, 25640};
constexpr std::uint16_t kBiasG[16] = {19880, 19518, 19826, 19572, 19722, 19676, 19568, 19830,
                                      19518, 19880, 19572, 19826, 19676, 19722, 19830, 19568};
constexpr std::uint16_t kBiasB[16] = {32960, 32702, 33218, 32444, 33218, 32444, 32960, 32702,
                                      32702, 32960, 32444, 33218, 32444, 33218, 32702, 32960};

}  // namespace

void intel_rgb24_table(const oi_frame& frame, std::uint8_t* rgb) {
    for (std::int32_t y = 0; y < frame.height; ++y) {
        const std::uint8_t* luma = frame.y + std::size_t(y) * frame.y_stride;
        const std::size_t chroma_row = std::size_t(y >> 2) * frame.uv_stride;
        std::uint8_t* out = rgb + std::size_t(y) * frame.width * 3;
        for (std::int32_t x = 0; x < frame.width; ++x) {
            const std::int32_t d = (x & 3) + 4 * (y & 3);
            const std::int32_t l = luma[x];
            const std::int32_t u = frame.u[chroma_row + (x >> 2)];
            const std::int32_t v = frame.v[chroma_row + (x >> 2)];
            const std::int32_t rv = ((v - 128) * 89858) >> 16;
            const std::int32_t bu = ((u - 128) * 113562) >> 16;
            const std::int32_t g =
                (((128 - v) * 45774) >> 16) + (((128 - u) * 22015) >> 16) + ((rv + bu + 404) >> 9);
            out[3 * x + 0] = clamp_byte(((l + rv + kDitherR[d] - 16) * 76608) >> 16);
            out[3 * x + 1] = clamp_byte(((g + l + kDitherG[d] - 16) * 76608) >> 16);
            out[3 * x + 2] = clamp_byte(((l + bu + kDitherB[d] - 16) * 76608) >> 16);
        }
    }
}

void intel_rgb24_mmx(const oi_frame& frame, std::uint8_t* rgb) {
    const std::int32_t last_cx = frame.chroma_width - 1, last_cy = frame.chroma_height - 1;
    for (std::int32_t y = 0; y < frame.height; ++y) {
        const std::uint8_t* luma = frame.y + std::size_t(y) * frame.y_stride;
        const std::int32_t cy = std::min(y >> 2, last_cy), cy1 = std::min((y >> 2) + 1, last_cy);
        const std::size_t row0 = std::size_t(cy) * frame.uv_stride, row1 = std::size_t(cy1) * frame.uv_stride;
        std::uint8_t* out = rgb + std::size_t(y) * frame.width * 3;
        for (std::int32_t x = 0; x < frame.width; ++x) {
            const std::int32_t cx = x >> 2, cx1 = std::min(cx + 1, last_cx);
            // Averages round down; odd quarters of a 4 x 4 cell blend with the next sample.
            auto chroma = [&](const std::uint8_t* plane) {
                const std::int32_t a = plane[row0 + cx], b = plane[row0 + cx1];
                const std::int32_t c = plane[row1 + cx], e = plane[row1 + cx1];
                const bool right = (x & 2) != 0, down = (y & 2) != 0;
                if (!down) return right ? (a + b) >> 1 : a;
                if (!right) return (a + c) >> 1;
                return (((a + b) >> 1) + ((c + e) >> 1)) >> 1;
            };
            const std::int32_t u = chroma(frame.u), v = chroma(frame.v);
            const std::int32_t d = (x & 3) + 4 * (y & 3);
            const std::int32_t l = std::max(luma[x] - 16, 0) * 149;
            const std::int32_t r = std::max(std::min(204 * v + l, 65535) - kBiasR[d], 0) >> 7;
            const std::int32_t g = std::max(kBiasG[d] + l - std::min(50 * u + 104 * v, 32767), 0) >> 7;
            const std::int32_t b = std::max(std::min(std::min(258 * u, 65535) + l, 65535) - kBiasB[d], 0) >> 7;
            out[3 * x + 0] = std::uint8_t(std::min(r, 255));
            out[3 * x + 1] = std::uint8_t(std::min(g, 255));
            out[3 * x + 2] = std::uint8_t(std::min(b, 255));
        }
    }
}

AviVideo decode_avi(const std::vector<std::uint8_t>& bytes, std::size_t max_frames) {
    AviReader reader(bytes);
    AviVideo video = reader.video();
    Pictures pictures(video.frames, reader.picture().size(), max_frames, reader.decoded_budget());
    while (!pictures.done()) {
        const AviReader::Frame frame = reader.next();
        if (frame == AviReader::Frame::kEnd) break;
        if (frame == AviReader::Frame::kRepeat) {
            pictures.repeat();
        } else if (frame == AviReader::Frame::kNew) {
            if (pictures.full()) break;
            pictures.add(reader.picture());
        }
    }
    return video;
}

std::vector<std::uint8_t> avi_of_image(const std::vector<std::uint8_t>& contents) {
    Contents in{contents};
    in.seek(begin_chunk(in).end);  // the image header
    if (begin_chunk(in).id != 2) return {};
    if (begin_chunk(in).id != 1) return {};
    if (in.u8() == 0) return {};
    return in.block();
}

}  // namespace qb
