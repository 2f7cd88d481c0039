/*
 * Writes AVI files from a tree of RIFF nodes and reads frame chunks back out of such bytes.
 * make_avi wraps each frame in a chunk, puts the main and stream headers in front and serialises
 * the tree, while the avi_ functions can be combined by hand for unusual layouts. avi_frame_chunks
 * walks raw bytes rather than nodes, so it also copes with stored sizes that overrun the data.
 */
#include "testkit/avi_writer.h"

#include <algorithm>
#include <stdexcept>

namespace testkit {
namespace {

void put_code(Bytes& out, const std::string& code) {
    if (code.size() != 4) throw std::invalid_argument("FOURCC must have four characters: " + code);
    out.insert(out.end(), code.begin(), code.end());
}

void put_u16(Bytes& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void put_u32(Bytes& out, std::uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

}  // namespace

Bytes RiffNode::bytes() const {
    Bytes body;
    if (is_list) {
        // The list type belongs to the body, so a list's size counts these four bytes as well as
        // its children.
        put_code(body, list_type);
        for (const RiffNode& child : children) {
            const Bytes b = child.bytes();
            body.insert(body.end(), b.begin(), b.end());
        }
    } else {
        body = data;
    }
    Bytes out;
    put_code(out, code);
    // An override replaces only the number, not the data. The size leaves out padding: a body of 5
    // bytes stores 5 but takes 8 + 5 + 1 = 14 bytes in the file.
    put_u32(out, stored_size.value_or(std::uint32_t(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
    return out;
}

RiffNode riff_chunk(std::string code, Bytes data) {
    RiffNode node;
    node.code = std::move(code);
    node.data = std::move(data);
    return node;
}

RiffNode riff_list(std::string list_type, std::vector<RiffNode> children) {
    RiffNode node;
    node.code = "LIST";
    node.list_type = std::move(list_type);
    node.children = std::move(children);
    node.is_list = true;
    return node;
}

RiffNode avi_file(std::vector<RiffNode> children) {
    RiffNode node = riff_list("AVI ", std::move(children));
    node.code = "RIFF";
    return node;
}

// The first character lands in the lowest byte, so put_u32 writes the code back in reading order.
// The array of 5 is four characters plus the closing NUL.
std::uint32_t fourcc(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
           std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24;
}

Bytes avi_strh(const std::string& type, std::uint32_t handler, std::uint32_t length) {
    Bytes out;
    put_code(out, type);
    put_u32(out, handler);
    put_u32(out, 0);       // flags
    put_u32(out, 0);       // priority, language
    put_u32(out, 0);       // initial frames
    put_u32(out, 1);       // scale
    put_u32(out, 10);      // rate: 10 frames a second
    put_u32(out, 0);       // start
    put_u32(out, length);  // offset 32
    put_u32(out, 0);       // suggested buffer size
    put_u32(out, 0xFFFFFFFF);  // quality
    put_u32(out, 0);       // sample size
    put_u32(out, 0);       // frame rectangle
    put_u32(out, 0);
    return out;
}

Bytes avi_strf_video(std::uint32_t width, std::int32_t height, std::uint16_t bit_count, std::uint32_t compression) {
    Bytes out;
    // The size of this header itself: the fields from here to the end add up to 40 bytes.
    put_u32(out, 40);
    put_u32(out, width);
    // The cast keeps the bits of a negative height, which marks rows stored top down.
    put_u32(out, std::uint32_t(height));
    put_u16(out, 1);  // planes
    put_u16(out, bit_count);
    put_u32(out, compression);
    put_u32(out, 0);  // image size
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    return out;
}

Bytes avi_avih(std::uint32_t width, std::uint32_t height, std::uint32_t frames) {
    Bytes out;
    // Matches the 10 frames a second in avi_strh; change both together.
    put_u32(out, 100000);  // microseconds per frame
    put_u32(out, 0);       // max bytes per second
    put_u32(out, 0);       // padding granularity
    put_u32(out, 0);       // flags
    put_u32(out, frames);
    put_u32(out, 0);       // initial frames
    put_u32(out, 1);       // streams
    put_u32(out, 0);       // suggested buffer size
    put_u32(out, width);
    put_u32(out, height);
    for (int i = 0; i < 4; ++i) put_u32(out, 0);
    return out;
}

RiffNode avi_video_strl(const AviVideoFormat& format, std::uint32_t frames) {
    return riff_list("strl", {
        riff_chunk("strh", avi_strh("vids", format.compression, format.length.value_or(frames))),
        riff_chunk("strf", avi_strf_video(format.width, format.height, format.bit_count, format.compression)),
    });
}

Bytes make_avi(const AviVideoFormat& format, const std::vector<Bytes>& frames, const std::string& frame_code) {
    std::vector<RiffNode> chunks;
    for (const Bytes& frame : frames) chunks.push_back(riff_chunk(frame_code, frame));
    // The main header takes the height without its sign. Widening to 64 bits first lets even the
    // lowest 32-bit value be negated without overflow.
    const std::uint32_t height = std::uint32_t(format.height < 0 ? -std::int64_t(format.height) : format.height);
    return avi_file({
        riff_list("hdrl", {riff_chunk("avih", avi_avih(format.width, height, std::uint32_t(frames.size()))),
                           avi_video_strl(format, std::uint32_t(frames.size()))}),
        riff_list("movi", std::move(chunks)),
    }).bytes();
}

Bytes dib_frame(const Bytes& rgb, std::uint32_t width, std::uint32_t height, bool bottom_up) {
    // DIB rows are padded to a multiple of 4 bytes: width 5 needs 15 and gets 16. The padding
    // stays zero from the initial fill.
    const std::size_t row_size = (3 * std::size_t(width) + 3) & ~std::size_t(3);
    Bytes out(row_size * height, 0);
    for (std::size_t k = 0; k < height; ++k) {
        std::uint8_t* row = out.data() + (bottom_up ? height - 1 - k : k) * row_size;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* px = rgb.data() + (k * width + x) * 3;
            // DIB pixels are stored blue, green, red, the reverse of the input.
            row[3 * x + 0] = px[2];
            row[3 * x + 1] = px[1];
            row[3 * x + 2] = px[0];
        }
    }
    return out;
}

namespace {

void collect_chunks(const Bytes& avi, std::size_t pos, std::size_t end, std::vector<Bytes>& out) {
    // Padding can carry pos one past end, where the unsigned end - pos wraps to a huge number; the
    // second test then stops the loop.
    while (end - pos >= 8 && pos < end) {
        const std::uint8_t* head = avi.data() + pos;
        // Clipping to the bytes left keeps a size that is too large from reading beyond the
        // enclosing range.
        const std::size_t size = std::min<std::size_t>(head[4] | head[5] << 8 | head[6] << 16 | std::size_t(head[7]) << 24,
                                                       end - pos - 8);
        if (std::equal(head, head + 4, "LIST")) {
            // Skips the 8-byte head and the 4-byte list type to reach the first child.
            collect_chunks(avi, pos + 12, pos + 8 + size, out);
        } else if (head[0] == '0' && head[1] == '0' && head[2] == 'd') {
            out.emplace_back(head + 8, head + 8 + size);
        }
        pos += 8 + ((size + 1) & ~std::size_t(1));
    }
}

}  // namespace

std::vector<Bytes> avi_frame_chunks(const Bytes& avi) {
    std::vector<Bytes> out;
    // The first 12 bytes are "RIFF", the size and the form type; shorter input gives an empty
    // result.
    if (avi.size() >= 12) collect_chunks(avi, 12, avi.size(), out);
    return out;
}

}  // namespace testkit
