/*
 * Turns stored images into GL textures: stills, videos, cube maps and two-channel bump maps, each
 * looked up by file and index before it is made. Tables attached to the world hold the cube and
 * bump textures and the decoded videos; stills and the videos' GL textures belong to the caller's
 * cache. A video's frames are shared by all its textures, and update_animated_textures() rewrites
 * them when the frame changes. Failures are stored as 0, so the same cache does not read a broken
 * image again. Textures with adjustable detail are also listed in the context and must leave that
 * list before they are deleted.
 */
#include "render/textures.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>

#include "assets/avi.h"
#include "assets/lighting.h"
#include "render/context.h"
#include "render/data_faults.h"
#include "render/gl.h"
#include "render/glu.h"
#include "render/png.h"
#include "render/switches.h"
#include "render/world_tables.h"

namespace render {

namespace {

using DetailEntry = DetailTextures::Entry;

const int tag = 0;  // the address that names the renderer's slot in a world

ImageKey key_of(const qb::ObjectRef& image) { return {image.file, image.index}; }

int detail_setting(const Context& cx) {
    // A context without options uses full detail, 0.
    const int d = cx.options ? cx.options->mip_map : 0;
    return std::clamp(d, 0, 31);
}

void set_base_level(const DetailEntry& entry, int d) {
    glBindTexture(GL_TEXTURE_2D, entry.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, detail_base_level(entry.width, entry.height, d));
}

void trace_no_texture(const qb::ObjectRef& image) {
    if (!switches().debug_textures) return;
    std::fprintf(stderr, "[texture] %s (%s): no texture\n", image.info().name.c_str(),
                 image.info().class_path.c_str());
}

void trace_failure(const qb::ObjectRef& image, const std::exception& error) {
    if (!switches().debug_textures) return;
    std::fprintf(stderr, "[texture] %s (%s): %s\n", image.info().name.c_str(), image.info().class_path.c_str(),
                 error.what());
}

// A debug dump never costs the texture: a failed write is traced and
// dropped. The object's name serves only as a file name inside the folder.
void dump(const qb::ObjectRef& image, const qb::Image& picture, const std::vector<std::uint8_t>& rgba) {
    const std::optional<std::string>& folder = switches().dump_textures;
    if (!folder) return;
    const auto path = glu::file_in_folder(*folder, image.info().name, ".png");
    if (!path) return;
    try {
        glu::write_png(path->string(), picture.width, picture.height, rgba.data(), false);
    } catch (const std::exception& error) {
        trace_failure(image, error);
    }
}

unsigned still_texture(Context& cx, const qb::ObjectRef& image) {
    const qb::Image picture = qb::read_image(*image.file, image.info(), 0);
    // A picture without planes has nothing to upload; texture_of() stores the 0 and traces it.
    if (picture.planes.empty()) return 0;
    const std::vector<std::uint8_t> rgba = picture.rgba();
    const unsigned texture = glu::texture_rgba(picture.width, picture.height, rgba.data());
    if (texture != 0 && picture.detail) detail_texture(cx, texture, picture);
    dump(image, picture, rgba);
    return texture;
}

// ---- video textures ------------------------------------------------------------------

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    // The unsigned product wraps around, as this hash intends. Equal hashes only pick candidates,
    // so a collision cannot make two different frames count as one.
    for (const std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

std::size_t distinct_frames(const qb::AviFrames& frames) {
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> seen;
    std::size_t distinct = 0;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        std::vector<std::size_t>& same_hash = seen[fnv1a(frames[k])];
        const bool repeat = std::any_of(same_hash.begin(), same_hash.end(), [&](std::size_t j) {
            // The cheap test on the shared data comes first; the bytes are compared only when it
            // fails. Frames A, B, A give 2 distinct ones.
            return frames.shared(j) == frames.shared(k) || frames[j] == frames[k];
        });
        if (!repeat) ++distinct;
        same_hash.push_back(k);
    }
    return distinct;
}

// Decodes at most the frames that the byte budget allows: a long video at a
// large size would otherwise keep gigabytes for the rest of the run.
void decode_video(AnimatedTexture& entry, const qb::ObjectRef& image) {
    const qb::Bytes& contents = image.file->object_data(image.info()).contents;
    const std::vector<std::uint8_t> avi = qb::avi_of_image(contents);
    std::size_t limit;
    {
        // The size has to be known before decoding, since it sets how many frames fit the budget.
        const qb::AviReader probe(avi);
        // A negative height counts as 0 here instead of wrapping to a huge unsigned number.
        limit = video_frame_limit(probe.video().width, std::uint64_t(std::max(probe.video().height, 0)),
                                  switches().video_bytes);
    }
    qb::AviVideo video = qb::decode_avi(avi, limit);
    // The stream's width is unsigned; the cap keeps it from turning negative in the signed field.
    entry.width = std::int32_t(std::min<std::uint32_t>(video.width, 0x7fffffff));
    entry.height = video.height;
    entry.codec = video.compression;
    entry.stream_frames = video.stream_frames;
    entry.frames = std::move(video.frames);
    entry.mipmapped = qb::read_image_header(contents).mipmapped;
    entry.name = image.info().name;
    // Both tests are needed: a video with exactly as many frames as the limit is complete and gets
    // no message.
    if (entry.frames.size() == limit && limit < entry.stream_frames)
        std::fprintf(stderr, "[avi] %s: %zu of %u frames decoded; later frames hold the last one\n",
                     entry.name.c_str(), entry.frames.size(), entry.stream_frames);
    if (switches().debug_avi)
        std::fprintf(stderr, "[avi] %s: %s %dx%d, %u frames in the stream, %zu decoded, %zu distinct\n",
                     entry.name.c_str(), entry.codec.c_str(), entry.width, entry.height, entry.stream_frames,
                     entry.frames.size(), distinct_frames(entry.frames));
}

// Calls write(level, width, height, pixels) for each level of the frame.
template <class Write>
void each_level(const AnimatedTexture& entry, const std::vector<std::uint8_t>& frame, Write write) {
    const std::vector<std::pair<int, int>> sizes = level_sizes(entry.width, entry.height, entry.mipmapped);
    std::vector<std::uint8_t> level = rgb_to_rgba(frame);
    // A frame shorter than its size (a malformed video) is padded, never read past.
    level.resize(std::size_t(entry.width) * std::size_t(entry.height) * 4, 0);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Each level is made from the one before, so the size passed is that of the pixels now in
        // the buffer. The pointer given to write is therefore good only during that call.
        if (i > 0) level = halve_rgba(level, sizes[i - 1].first, sizes[i - 1].second);
        write(int(i), sizes[i].first, sizes[i].second, level.data());
    }
}

unsigned video_texture(const Context& cx, WorldTables& tables, const qb::ObjectRef& image) {
    const ImageKey key = key_of(image);
    // One entry for each video in a world: a second cache asking for the same video gets a GL
    // texture of its own but shares the decoded frames.
    auto [it, made] = tables.animated.try_emplace(key);
    AnimatedTexture& entry = it->second;
    if (made || entry.textures.empty()) {
        try {
            // An entry whose textures were all released still has its frames, so only a new one is
            // decoded.
            if (made) decode_video(entry, image);
        } catch (const std::exception& error) {
            // A failed entry must not stay, or the next cache to ask would find it and take it for
            // a decoded video. The fault is reported here, and texture_of() leaves it out for
            // videos.
            tables.animated.erase(it);
            trace_failure(image, error);
            read_fault(cx.world, image, error);
            return 0;
        }
        if (entry.frames.empty() || entry.width <= 0 || entry.height <= 0) {
            tables.animated.erase(it);
            return 0;
        }
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    int last = 0;
    // A new texture starts at the entry's current frame. update_animated_textures() skips an entry
    // whose frame has not changed, so a texture that started elsewhere would stay wrong until the
    // next change.
    each_level(entry, entry.frames[entry.current], [&](int level, int w, int h, const std::uint8_t* pixels) {
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        last = level;
    });
    // Limits sampling to the levels that were written, which is level 0 alone without mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, last);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, entry.mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    entry.textures.push_back(texture);
    return texture;
}

void replace_frame(const AnimatedTexture& entry) {
    for (const unsigned texture : entry.textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        each_level(entry, entry.frames[entry.current], [](int level, int w, int h, const std::uint8_t* pixels) {
            // The level sizes depend only on the entry, so they match the storage made in
            // video_texture() and the pixels can be replaced in place.
            glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        });
    }
}

void delete_textures(Context& cx, const std::map<ImageKey, unsigned>& textures) {
    for (const auto& [key, texture] : textures) {
        if (texture == 0) continue;
        // GL may hand out a deleted name again. An entry left in the detail list would then change
        // the base level of an unrelated texture.
        forget_detail_texture(cx, texture);
        const GLuint name = texture;
        glDeleteTextures(1, &name);
    }
}

}  // namespace

// ---- world tables ----------------------------------------------------------------------

WorldTables& world_tables(const qb::World& world) {
    std::shared_ptr<void>& slot = world.derived(&tag);
    // Made at the first request for this world. The shared pointer to void still destroys a
    // WorldTables properly, because it keeps the deleter it was created with.
    if (!slot) slot = std::make_shared<WorldTables>();
    return *static_cast<WorldTables*>(slot.get());
}

WorldTables* current_tables(const Context& cx) { return cx.world ? &world_tables(*cx.world) : nullptr; }

// ---- caches ----------------------------------------------------------------------------

unsigned texture_of(Context& cx, WorldTables* tables, TextureCache& cache, const qb::ObjectRef& image) {
    // An empty reference is not cached, since it has no file to form a key from.
    if (!image.file) return 0;
    const ImageKey key = key_of(image);
    // A stored 0 is returned as well, which keeps a broken image from being read and reported at
    // every draw.
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    unsigned texture = 0;
    try {
        if (image.info().class_path == "Image\\AVI")
            texture = tables ? video_texture(cx, *tables, image) : 0;
        else
            texture = still_texture(cx, image);
    } catch (const std::exception& error) {
        texture = 0;
        trace_failure(image, error);
        // The video path has said so already.
        if (image.info().class_path != "Image\\AVI") read_fault(cx.world, image, error);
    }
    if (texture == 0) trace_no_texture(image);
    cache[key] = texture;
    return texture;
}

unsigned texture_of(Context& cx, TextureCache& cache, const qb::ObjectRef& image) {
    return texture_of(cx, current_tables(cx), cache, image);
}

void release_textures(Context& cx, TextureCache& cache) {
    // The video entries give up this cache's names before the textures are deleted; otherwise
    // replace_frame() would write to dead names. The decoded frames and the textures of other
    // caches stay. The context must still point at the world the cache was filled from, or the
    // entries are not found.
    if (WorldTables* tables = current_tables(cx)) {
        for (auto& [key, entry] : tables->animated)
            std::erase_if(entry.textures, [&](unsigned t) {
                return std::any_of(cache.begin(), cache.end(), [&](const auto& kv) { return kv.second == t; });
            });
    }
    delete_textures(cx, cache);
    cache.clear();
}

void release_world_textures(Context& cx, const qb::World& world) {
    // Works on the world passed in, which need not be the context's current one. Video textures
    // are not deleted here: they belong to the caches that asked for them, and release_textures()
    // deletes them.
    WorldTables& tables = world_tables(world);
    delete_textures(cx, tables.cube);
    delete_textures(cx, tables.bump);
    delete_textures(cx, tables.light_images);
    // Drops the tables with the decoded videos, so references to them end here. A later
    // world_tables() call starts with empty ones.
    world.derived(&tag).reset();
}

void update_animated_textures(Context& cx, const std::map<ImageKey, float>& phases) {
    WorldTables* tables = current_tables(cx);
    if (!tables) return;
    bool trace = false;
    // The counter runs only while tracing is on, and every 250th update prints. The changes shown
    // are those since the previous print.
    if (switches().debug_avi) trace = ++cx.video_updates % 250 == 0;
    for (auto& [key, entry] : tables->animated) {
        if (entry.frames.empty()) continue;
        const auto phase = phases.find(key);
        std::size_t f = 0;
        // Phase 0.5 of a 100-frame stream picks frame 50. A missing phase, NaN or a value outside
        // 0 to 1 falls back to frame 0.
        if (phase != phases.end() && phase->second >= 0.0f && phase->second < 1.0f && entry.stream_frames > 0)
            f = std::size_t(float(entry.stream_frames) * phase->second);
        // The phase counts frames of the whole stream, but the budget may have cut the decoding
        // short: with 30 frames kept, frame 50 becomes 29. The list is not empty here, so the
        // subtraction cannot wrap.
        const std::size_t frame = std::min(f, entry.frames.size() - 1);
        if (trace) {
            if (phase == phases.end())
                std::fprintf(stderr, "[avi] %s: no phase set; frame %zu, %zu changes\n", entry.name.c_str(), frame,
                             entry.changes);
            else
                std::fprintf(stderr, "[avi] %s: phase %g -> frame %zu of %u, %zu changes\n", entry.name.c_str(),
                             double(phase->second), frame, entry.stream_frames, entry.changes);
            entry.changes = 0;
        }
        // Uploading all levels to every texture is the costly part, so it is left out while the
        // frame stays the same.
        if (frame == entry.current) continue;
        ++entry.changes;
        entry.current = frame;
        replace_frame(entry);
    }
}

unsigned cube_texture(Context& cx, const qb::ObjectRef& environment) {
    if (!environment.file) return 0;
    WorldTables* tables = current_tables(cx);
    if (!tables) return 0;
    const ImageKey key = key_of(environment);
    if (const auto it = tables->cube.find(key); it != tables->cube.end()) return it->second;
    unsigned texture = 0;
    GLuint made = 0;
    try {
        const std::array<qb::ObjectRef, 6> faces = qb::read_cube_faces(*cx.world, environment);
        // A cube map needs all six faces; with one absent the result is 0, which is cached like a
        // failure.
        if (std::all_of(faces.begin(), faces.end(), [](const qb::ObjectRef& f) { return bool(f); })) {
            // GL's +X, -X, +Y, -Y, +Z, -Z from the stored faces.
            static constexpr int kStored[6] = {4, 3, 0, 2, 1, 5};
            std::array<qb::Image, 6> images;
            // All faces are read before the GL texture is made, so an unreadable one throws while
            // there is nothing to delete. Target 0, +X, takes stored face 4, and target 5, -Z,
            // takes stored face 5.
            for (int target = 0; target < 6; ++target) {
                const qb::ObjectRef& face = faces[std::size_t(kStored[target])];
                images[std::size_t(target)] = qb::read_image(*face.file, face.info(), 0);
            }
            glGenTextures(1, &made);
            glBindTexture(GL_TEXTURE_CUBE_MAP, made);
            for (int target = 0; target < 6; ++target) {
                const qb::Image& image = images[std::size_t(target)];
                const std::vector<std::uint8_t> rgba = image.rgba();
                // GL numbers the six face targets consecutively from +X, so adding the loop index
                // reaches each one.
                glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + target), 0, GL_RGBA, image.width, image.height,
                             0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            }
            glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
            texture = made;
        }
    } catch (const std::exception& error) {
        texture = 0;
        read_fault(cx.world, environment, error);
    }
    // The result is set only after the last GL call. A name without a result means an exception
    // came halfway, and the partly filled texture is deleted.
    if (made != 0 && texture == 0) glDeleteTextures(1, &made);
    tables->cube[key] = texture;
    return texture;
}

unsigned bump_texture(Context& cx, const qb::ObjectRef& image) {
    if (!image.file) return 0;
    WorldTables* tables = current_tables(cx);
    if (!tables) return 0;
    const ImageKey key = key_of(image);
    if (const auto it = tables->bump.find(key); it != tables->bump.end()) return it->second;
    unsigned texture = 0;
    try {
        const qb::Image picture = qb::read_image(*image.file, image.info(), 0);
        const std::size_t pixels = std::size_t(picture.width) * std::size_t(picture.height);
        const auto u = picture.planes.find(6), v = picture.planes.find(7);
        // Both planes must hold a value for each pixel, or the loop below would read past their
        // ends. Otherwise the image gets 0.
        if (u != picture.planes.end() && v != picture.planes.end() && u->second.size() >= pixels &&
            v->second.size() >= pixels) {
            std::vector<std::uint8_t> rg(pixels * 2);
            for (std::size_t i = 0; i < pixels; ++i) {
                // Interleaves the planes: 6 goes to red and 7 to green.
                rg[2 * i] = u->second[i];
                rg[2 * i + 1] = v->second[i];
            }
            GLuint made = 0;
            glGenTextures(1, &made);
            glBindTexture(GL_TEXTURE_2D, made);
            // Rows are 2 * width bytes without padding. At width 3 that is 6 bytes, where the
            // default alignment of 4 would step 8 and shear the picture. The default is set again
            // after the upload, since other uploads rely on it.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, picture.width, picture.height, 0, GL_RG, GL_UNSIGNED_BYTE,
                         rg.data());
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            // Adjustable detail needs the smaller levels too, because it works by moving the base
            // level; without them a raised base level would point at an undefined image.
            if (picture.mipmapped || picture.detail) tarnek_glGenerateMipmap(GL_TEXTURE_2D);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                            picture.mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
            if (picture.detail) detail_texture(cx, made, picture);
            texture = made;
        }
    } catch (const std::exception& error) {
        texture = 0;
        read_fault(cx.world, image, error);
    }
    tables->bump[key] = texture;
    return texture;
}

bool image_has_alpha(Context& cx, const qb::ObjectRef& image) {
    if (!image.file) return false;
    WorldTables* tables = current_tables(cx);
    const ImageKey key = key_of(image);
    // Without a world there is no table, so every call reads the image again.
    if (tables)
        if (const auto it = tables->alpha.find(key); it != tables->alpha.end()) return it->second;
    bool alpha = false;
    try {
        // The whole image is read just to see whether it has an alpha plane, which is why the
        // answer is stored, including the false of a failed read.
        alpha = qb::read_image(*image.file, image.info(), 0).planes.contains(qb::Image::kAlpha);
    } catch (const std::exception& error) {
        alpha = false;
        read_fault(cx.world, image, error);
    }
    if (tables) tables->alpha[key] = alpha;
    return alpha;
}

// ---- texture detail -------------------------------------------------------------------

int detail_base_level(int width, int height, int d) {
    // Shifting an int by 32 or more is undefined, so direct callers are held to the same range as
    // detail_setting().
    d = std::clamp(d, 0, 31);
    // A level counts only if neither side shifts down to 0. For 256 x 64, d = 3 gives level 3 (32
    // x 8), while d = 7 would make the height 0 and returns 0, the full size, not the smallest
    // level.
    return (width >> d) > 0 && (height >> d) > 0 ? d : 0;
}

void detail_texture(Context& cx, unsigned texture, const qb::Image& image) {
    if (texture == 0 || !image.detail) return;
    // Removing an earlier entry first leaves one entry per texture name, with the latest size.
    forget_detail_texture(cx, texture);
    DetailTextures& detail = cx.detail;
    detail.entries.push_back({texture, image.width, image.height});
    detail.applied = detail_setting(cx);
    set_base_level(detail.entries.back(), detail.applied);
}

void forget_detail_texture(Context& cx, unsigned texture) {
    std::erase_if(cx.detail.entries, [&](const DetailEntry& e) { return e.texture == texture; });
}

void apply_texture_detail(Context& cx) {
    const int d = detail_setting(cx);
    if (d == cx.detail.applied) return;
    cx.detail.applied = d;
    for (const DetailEntry& entry : cx.detail.entries) set_base_level(entry, d);
}

// ---- pixels ------------------------------------------------------------------------------

std::vector<std::uint8_t> rgb_to_rgba(const std::vector<std::uint8_t>& rgb) {
    // Left-over bytes that do not fill a pixel are dropped: 7 bytes give 2 pixels. Each pixel
    // becomes opaque.
    const std::size_t pixels = rgb.size() / 3;
    std::vector<std::uint8_t> out(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        out[4 * i] = rgb[3 * i];
        out[4 * i + 1] = rgb[3 * i + 1];
        out[4 * i + 2] = rgb[3 * i + 2];
        out[4 * i + 3] = 255;
    }
    return out;
}

std::vector<std::pair<int, int>> level_sizes(int width, int height, bool mipmapped) {
    std::vector<std::pair<int, int>> sizes;
    for (int i = 0; i < 32; ++i) {
        sizes.emplace_back(std::max(1, width >> i), std::max(1, height >> i));
        // Stops after the level where both sides have reached 1, or after the first without
        // mipmaps. 8 x 2 gives 8 x 2, 4 x 1, 2 x 1 and 1 x 1, as the shorter side is held at 1.
        if (!mipmapped || !((width >> i) > 1 || (height >> i) > 1)) break;
    }
    return sizes;
}

std::vector<std::uint8_t> halve_rgba(const std::vector<std::uint8_t>& rgba, int width, int height) {
    const int w = std::max(1, width >> 1), h = std::max(1, height >> 1);
    std::vector<std::uint8_t> out(std::size_t(w) * std::size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        // The caps matter when a side is 1: both samples then hit the same row or column, and the
        // mean stays correct. With an odd side above 1 the last row or column is left out: 5
        // columns become 2, made from columns 0 to 3.
        const int y0 = std::min(2 * y, height - 1), y1 = std::min(2 * y + 1, height - 1);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::min(2 * x, width - 1), x1 = std::min(2 * x + 1, width - 1);
            for (int c = 0; c < 4; ++c) {
                const auto at = [&](int px, int py) {
                    return unsigned(rgba[(std::size_t(py) * std::size_t(width) + std::size_t(px)) * 4 + std::size_t(c)]);
                };
                const unsigned sum = at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1);
                // Adding 2 rounds to the nearest value: 10, 10, 11, 11 sum to 42 and give 11. The
                // largest sum, 1020, gives 255, so the byte cannot overflow.
                out[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + std::size_t(c)] = std::uint8_t((sum + 2) / 4);
            }
        }
    }
    return out;
}

std::size_t video_frame_limit(std::uint64_t width, std::uint64_t height, std::size_t budget_bytes) {
    // Without a picture size there is nothing to divide by, so the budget itself serves as the
    // frame count.
    if (width == 0 || height == 0) return std::max<std::size_t>(1, budget_bytes);
    // Checked by division, because the product below could overflow 64 bits. A frame that large
    // exceeds any budget, so it gets the minimum of one.
    if (height > UINT64_MAX / 3 / width) return 1;
    const std::uint64_t frame = width * height * 3;
    // At 640 x 480 a frame takes 921600 bytes, so a budget of 256 MiB allows 291. One frame is
    // allowed even when it exceeds the budget, so that the video has something to show.
    return std::max<std::size_t>(1, std::size_t(budget_bytes / frame));
}

}  // namespace render
