#include "render/arena.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "assets/image.h"
#include "assets/lighting.h"
#include "assets/mesh.h"
#include "data/contents.h"
#include "render/context.h"
#include "render/data_faults.h"
#include "render/gl.h"
#include "render/mesh_program.h"
#include "render/scene_lights.h"
#include "render/switches.h"

namespace render {

namespace {

constexpr const char* kEnvironmentClass = "Actor\\Creature\\Environment";
constexpr std::uint32_t kNoParent = qb::ObjectsFile::kNoParent;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Point3 sub(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point3 cross(const Point3& a, const Point3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Point3& a, const Point3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool projector_lit(const qb::Mesh& mesh) { return (mesh.flags & 0x18) == 0x08; }

// The first object whose class path is exactly the environment's, if any.
std::optional<std::uint32_t> environment_object(const qb::ObjectsFile& file) {
    for (std::uint32_t i = 0; i < file.objects.size(); ++i)
        if (file.objects[i].class_path == kEnvironmentClass) return i;
    return std::nullopt;
}

void trace_item_bounds(const qb::DrawItem& item) {
    Point3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const auto& v : item.mesh.vertices) {
        const Point3 p = place(item.placement, v);
        for (std::size_t k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    std::fprintf(stderr, "[mesh] %s: %.0f %.0f %.0f .. %.0f %.0f %.0f\n", item.name.c_str(), double(lo[0]),
                 double(lo[1]), double(lo[2]), double(hi[0]), double(hi[1]), double(hi[2]));
}

// Keeps, in order, the entries whose flag is clear; the parallel list in step.
template <class T>
void compact(std::vector<T>& items, std::vector<std::vector<std::uint32_t>>& owners, const std::vector<bool>& drop,
             std::vector<T>& retired) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (drop[i]) {
            retired.push_back(std::move(items[i]));
            continue;
        }
        if (kept != i) {
            items[kept] = std::move(items[i]);
            owners[kept] = std::move(owners[i]);
        }
        ++kept;
    }
    items.resize(kept);
    owners.resize(kept);
}

}  // namespace

// ---- the fighting surface ---------------------------------------------------------------------

float floor_height(const std::vector<FloorTriangle>& floor, float x, float z, float top) {
    float best = -1e30f;
    for (const FloorTriangle& t : floor) {
        const Point3 &p0 = t.corner[0], &p1 = t.corner[1], &p2 = t.corner[2];
        const float det = (p0[2] - p2[2]) * (p2[0] - p1[0]) + (p1[2] - p2[2]) * (p0[0] - p2[0]);
        if (std::fabs(det) < 1e-9f) continue;  // vertical or degenerate seen from above
        const float a = ((p1[2] - p2[2]) * (x - p2[0]) + (p2[0] - p1[0]) * (z - p2[2])) / det;
        if (a < 0.0f) continue;
        const float b = ((p2[2] - p0[2]) * (x - p2[0]) + (p0[0] - p2[0]) * (z - p2[2])) / det;
        if (b < 0.0f) continue;
        const float c = 1.0f - a - b;
        if (c < 0.0f) continue;  // edges and corners count
        const float y = a * p0[1] + b * p1[1] + c * p2[1];
        if (y <= top) best = std::max(best, y);
    }
    return best;
}

std::optional<Point3> segment_point(const std::vector<FloorTriangle>& floor, const Point3& from, const Point3& to) {
    const Point3 d = sub(to, from);  // unnormalised: t is the fraction of the segment
    float best = 2.0f;
    for (const FloorTriangle& t : floor) {
        const Point3 e1 = sub(t.corner[1], t.corner[0]), e2 = sub(t.corner[2], t.corner[0]);
        const Point3 h = cross(d, e2);
        const float det = dot(e1, h);
        if (std::fabs(det) < 1e-9f) continue;
        const Point3 s = sub(from, t.corner[0]);
        const float u = dot(s, h) / det;
        if (u < 0.0f || u > 1.0f) continue;
        const Point3 k = cross(s, e1);
        const float w = dot(d, k) / det;
        if (w < 0.0f || u + w > 1.0f) continue;
        const float hit = dot(e2, k) / det;
        if (hit <= 0.0f) continue;
        if (hit < 1.0f) best = std::min(best, hit);
    }
    if (!(best <= 1.0f)) return std::nullopt;
    return Point3{from[0] + best * d[0], from[1] + best * d[1], from[2] + best * d[2]};
}

// ---- parent chains ------------------------------------------------------------------------------

ParentChains::ParentChains(std::vector<std::uint32_t> parents)
    : parents_(std::move(parents)), mark_(parents_.size(), 0) {}

std::vector<std::uint32_t> ParentChains::chain(std::uint32_t index) {
    std::vector<std::uint32_t> out;
    if (index >= parents_.size()) return out;
    ++walk_;
    for (std::uint32_t i = index; i < parents_.size() && mark_[i] != walk_; i = parents_[i]) {
        mark_[i] = walk_;
        out.push_back(i);
    }
    return out;
}

// ---- loading ------------------------------------------------------------------------------------

void ArenaRenderer::load(Context& cx, const qb::World& world, const std::string& name) {
    cx_ = &cx;
    program_ = mesh_program(cx);
    const qb::ObjectsFile* file = world.file(name);
    if (!file) throw std::runtime_error("no arena file " + name);

    cx.world = &world;
    cx.pass.environment = environment_ = load_environment(world, *file);
    if (const std::optional<std::uint32_t> env = environment_object(*file))
        cx.pass.specular = cube_texture(cx, qb::specular_cube({file, *env}));
    else
        cx.pass.specular = 0;  // a cube of the last arena would otherwise shine on in this one
    cx.lighting.ambient = qb::read_ambient(world, *file);
    load_projector_images(cx, world);
    load_floor(world, *file);

    ParentChains chains(file->parents());
    for (const qb::DrawItem& item : qb::collect_scene(world, *file))
        load_item(world, *file, item, chains.chain(item.actor));
}

void ArenaRenderer::load_floor(const qb::World&, const qb::ObjectsFile& file) {
    for (const qb::ObjectInfo& info : file.objects) {
        if (info.class_path != "Mesh\\Standard" || info.name.find("FightingSurfaceCollision") == std::string::npos)
            continue;
        const qb::Mesh mesh = qb::read_mesh(file, info);
        for (const qb::Mesh::Face& face : mesh.faces) {
            FloorTriangle t;
            for (std::size_t c = 0; c < 3; ++c) t.corner[c] = mesh.vertices.at(face.vertex[c]);
            floor_->push_back(t);
        }
    }
}

void ArenaRenderer::load_item(const qb::World& world, const qb::ObjectsFile& file, const qb::DrawItem& item,
                              const std::vector<std::uint32_t>& owners) {
    const bool baked = std::any_of(owners.begin(), owners.end(),
                                   [&](std::uint32_t i) { return file.objects[i].class_path == kEnvironmentClass; });
    const bool debug = switches().debug_materials;
    if (!baked) {
        if (debug) std::fprintf(stderr, "[mesh] %s: outside the environment, not baked\n", item.name.c_str());
        return;
    }
    if (debug) trace_item_bounds(item);

    Context& cx = *cx_;
    MeshScale scale = mesh_scale(world, item.mesh_ref, cx.live_values);
    if (scale.modifier) {
        // Static batches never animate their scale: the value now holds for good.
        const std::array<float, 3> now = scale.modifier->scale(cx.live_values);
        for (std::size_t k = 0; k < 3; ++k) scale.scale[k] *= now[k];
        scale.modifier.reset();
    }
    std::vector<bool> used_faces;
    const TextureSource texture = [this, &cx](const qb::ObjectRef& image) { return texture_of(cx, textures_, image); };
    std::vector<MeshBatch> made = build_batches(cx, item.mesh, item.materials, item.placement, texture, &bounds_min_,
                                                &bounds_max_, false, scale, &used_faces);
    // The readers call the stored setting 1 "dynamic"; the renderer calls it position-static.
    const bool position_static = item.dynamic;
    for (MeshBatch& batch : made) {
        batch.light_flag = position_static;
        triangles_ += batch.vertex_count / 3;
        batches_.push_back(std::move(batch));
        batch_owners_.push_back(owners);
    }
    if (!projector_lit(item.mesh)) return;
    ProjectorTarget target = make_projector_target(
        cx, item.mesh, item.mesh_ref, position_static ? item.placement : qb::Transform{}, scale.scale, used_faces);
    target.placement = item.placement;
    target.is_static = position_static;
    targets_.push_back(std::move(target));
    target_owners_.push_back(owners);
}

void ArenaRenderer::reset() {
    release_batches(batches_);
    release_batches(retired_batches_);
    // Never loaded, nothing but the batches' lists to empty.
    if (cx_) {
        release_targets(*cx_, targets_);
        release_targets(*cx_, retired_targets_);
        release_textures(*cx_, textures_);
    }
    if (environment_ != 0) {
        const GLuint cube = environment_;
        glDeleteTextures(1, &cube);
        if (cx_->pass.environment == environment_) cx_->pass.environment = 0;
    }
    environment_ = 0;
    bounds_min_ = {1e30f, 1e30f, 1e30f};
    bounds_max_ = {-1e30f, -1e30f, -1e30f};
    triangles_ = 0;
    program_ = 0;
    batch_owners_.clear();
    target_owners_.clear();
    moving_.clear();
    floor_ = std::make_shared<std::vector<FloorTriangle>>();
}

// ---- drawing ---------------------------------------------------------------------------------------

void ArenaRenderer::draw(const float* vp, const float* eye) {
    if (program_ == 0) return;
    Context& cx = *cx_;
    use_mesh_program(cx, program_, vp, eye);
    set_model(cx, program_, kIdentity);
    ++cx.projectors.arena_draws;
    draw_batches(cx, program_, batches_, 0, nullptr, nullptr);
    // The context's list: its capacity stays.
    std::vector<SplashTarget>& splash = cx.splash_targets;
    splash.clear();
    for (const ProjectorTarget& target : targets_)
        splash.push_back(splash_target(target, target.placement, target.is_static, nullptr));
    draw_splashes(cx, program_, splash);
    draw_batches(cx, program_, batches_, 1, nullptr, nullptr);
}

void ArenaRenderer::draw_glow(const float* vp, const float* eye) {
    if (program_ == 0) return;
    use_mesh_program(*cx_, program_, vp, eye);
    set_model(*cx_, program_, kIdentity);
    draw_glow_batches(*cx_, program_, batches_, nullptr, nullptr);
}

// ---- moving pieces and light owners -------------------------------------------------------------

void ArenaRenderer::set_moving(const std::set<std::uint32_t>& ids) {
    if (ids == moving_) return;
    moving_ = ids;
    const auto moves = [this](const std::vector<std::uint32_t>& owners) {
        return std::any_of(owners.begin(), owners.end(), [this](std::uint32_t i) { return moving_.count(i) != 0; });
    };
    std::vector<bool> drop(batches_.size());
    for (std::size_t i = 0; i < batches_.size(); ++i) drop[i] = moves(batch_owners_[i]);
    compact(batches_, batch_owners_, drop, retired_batches_);
    drop.assign(targets_.size(), false);
    for (std::size_t i = 0; i < targets_.size(); ++i) drop[i] = !targets_[i].is_static && moves(target_owners_[i]);
    compact(targets_, target_owners_, drop, retired_targets_);
}

void ArenaRenderer::set_light_owners(const OwnerOf& owner_of) {
    if (!owner_of) return;
    for (std::size_t i = 0; i < batches_.size(); ++i) batches_[i].light_owners = owner_of(batch_owners_[i]);
    for (std::size_t i = 0; i < targets_.size(); ++i) targets_[i].owner = owner_of(target_owners_[i]);
}

// ---- queries ------------------------------------------------------------------------------------

float ArenaRenderer::floor_height(float x, float z, float top) const {
    return render::floor_height(*floor_, x, z, top);
}

std::optional<Point3> ArenaRenderer::segment_point(const Point3& from, const Point3& to) const {
    return render::segment_point(*floor_, from, to);
}

bool ArenaRenderer::segment_hits(const Point3& from, const Point3& to) const {
    return segment_point(from, to).has_value();
}

ArenaRenderer::FloorHook ArenaRenderer::floor_hook() const {
    return [floor = std::shared_ptr<const std::vector<FloorTriangle>>(floor_)](float x, float z, float top) {
        return render::floor_height(*floor, x, z, top);
    };
}

unsigned ArenaRenderer::texture(const qb::ObjectRef& image) { return cx_ ? texture_of(*cx_, textures_, image) : 0; }

// ---- the environment cube ---------------------------------------------------------------------

namespace {

// The six face images of the environment object's last chunk (id 5): one
// nested chunk, then up to seven slots of a flag and a reference; the
// seventh is read and ignored.
std::optional<std::array<qb::ObjectRef, 6>> environment_faces(const qb::World& world, const qb::ObjectsFile& file,
                                                              const qb::ObjectInfo& info) {
    qb::Contents in{file.object_data(info).contents};
    if (in.remaining() < 2) return std::nullopt;
    qb::ChunkHead last;
    std::uint64_t last_body = 0;
    while (in.remaining() > 1) {
        last = qb::begin_chunk(in);
        last_body = in.pos;
        in.seek(last.end);
    }
    if (last.id != 5) return std::nullopt;
    in.seek(last_body);
    in.seek(qb::begin_chunk(in).end);
    std::array<qb::ObjectRef, 6> faces{};
    // Up to seven: the slots end with the chunk.
    for (int slot = 0; slot < 7 && in.pos < last.end; ++slot) {
        if (in.u8() == 0) continue;
        const qb::Reference ref = qb::Reference::read(in);
        if (slot < 6) faces[std::size_t(slot)] = world.resolve(file, ref);
    }
    return faces;
}

}  // namespace

unsigned load_environment(const qb::World& world, const qb::ObjectsFile& file) {
    const std::optional<std::uint32_t> env = environment_object(file);
    if (!env) return 0;
    GLuint cube = 0;
    try {
        const auto faces = environment_faces(world, file, file.objects[*env]);
        if (!faces) return 0;
        // GL's +X, -X, +Y, -Y, +Z, -Z from the stored slots.
        static constexpr std::size_t kSlot[6] = {4, 3, 0, 2, 1, 5};
        std::array<qb::Image, 6> images;
        for (std::size_t target = 0; target < 6; ++target) {
            const qb::ObjectRef& face = (*faces)[kSlot[target]];
            if (!face) return 0;
            images[target] = qb::read_image(*face.file, face.info(), 0);
        }
        glGenTextures(1, &cube);
        glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
        for (std::size_t target = 0; target < 6; ++target) {
            const qb::Image& image = images[target];
            const std::vector<std::uint8_t> rgba = image.rgba();
            glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + target), 0, GL_RGBA, image.width, image.height, 0,
                         GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        }
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        return cube;
    } catch (const std::exception& e) {
        if (cube != 0) glDeleteTextures(1, &cube);
        read_fault(&world, file, file.objects[*env].name, e);
        return 0;
    }
}

// ---- the bake ----------------------------------------------------------------------------------------

ArenaBake::ArenaBake(const qb::ObjectsFile* file, const qb::World* faults) : file_(file), faults_(faults) {
    if (!file_) return;
    parents_ = file_->parents();
    const std::size_t n = parents_.size();
    baked_.resize(n);
    computed_.assign(n, false);
    mark_.assign(n, 0);
    // An entry is in the environment when it or an ancestor is one; each
    // chain stops at an entry already decided, a root, or a repeat.
    environment_.assign(n, false);
    std::vector<bool> decided(n, false);
    std::vector<std::uint32_t> chain;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (decided[i]) continue;
        chain.clear();
        ++walk_;
        std::uint32_t j = i;
        for (; j < n && !decided[j] && mark_[j] != walk_; j = parents_[j]) {
            mark_[j] = walk_;
            chain.push_back(j);
        }
        bool above = j < n && decided[j] && environment_[j];
        for (auto k = chain.rbegin(); k != chain.rend(); ++k) {
            above = above || file_->objects[*k].class_path == kEnvironmentClass;
            environment_[*k] = above;
            decided[*k] = true;
        }
    }
}

bool ArenaBake::in_environment(std::uint32_t entry) const { return entry < environment_.size() && environment_[entry]; }

const qb::Transform& ArenaBake::baked(std::uint32_t entry) {
    static const qb::Transform kIdentityPlacement{};
    const std::size_t n = parents_.size();
    if (entry >= n) return kIdentityPlacement;
    if (computed_[entry]) return baked_[entry];
    std::vector<std::uint32_t> chain;
    ++walk_;
    std::uint32_t j = entry;
    for (; j < n && !computed_[j] && mark_[j] != walk_; j = parents_[j]) {
        mark_[j] = walk_;
        chain.push_back(j);
    }
    // j: a computed ancestor, or none (a root, a bad parent, a repeat: the top is a root).
    const bool has_parent = j < n && computed_[j];
    for (auto k = chain.rbegin(); k != chain.rend(); ++k) {
        qb::ActorInfo actor;  // identity when the record cannot be read
        try {
            actor = qb::read_actor(*file_, file_->objects[*k]);
        } catch (const std::exception& e) {
            actor = qb::ActorInfo{};
            read_fault(faults_, *file_, file_->objects[*k].name, e);
        }
        const bool root = k == chain.rbegin() && !has_parent;
        baked_[*k] = root ? actor.transform : actor.placed(baked_[k == chain.rbegin() ? j : *(k - 1)]);
        computed_[*k] = true;
    }
    return baked_[entry];
}

bool leaves_bake(const qb::Transform& live, const qb::Transform& baked) {
    float d = 0.0f;
    for (std::size_t i = 0; i < 9; ++i) d = std::max(d, std::fabs(live.m[i] - baked.m[i]));
    for (std::size_t i = 9; i < 12; ++i) d = std::max(d, std::fabs(live.m[i] - baked.m[i]) * 0.001f);
    return d > 0.0001f;
}

}  // namespace render
