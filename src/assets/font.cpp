/*
 * Turns a flat mesh of textured faces into a table of character rectangles. read_font finds the
 * mesh, takes the first material layer that has texture coordinates, and lets group_letters join
 * faces that share a vertex into letters. Sorting the letters by left edge gives each its byte
 * code, since the mesh stores no codes that are read here. Vertical extents are then shifted so
 * that the lowest letter bottom is zero.
 */
#include "assets/font.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "assets/mesh.h"
#include "assets/scene.h"

namespace qb {

namespace {

// The bounds start inside out, so the first vertex passed to widen sets both ends of each range.
struct Letter {
    float left = 1e30f, right = -1e30f, bottom = 1e30f, top = -1e30f;
    float u_min = 1e30f, v_min = 1e30f, u_max = -1e30f, v_max = -1e30f;
};

// Sets index only on a match, so the caller must test the returned pointer before using it.
const ObjectInfo* find_font_mesh(const ObjectsFile& file, const std::string& name, std::uint32_t& index) {
    const ObjectInfo* found = nullptr;
    for (std::uint32_t i = 0; i < file.objects.size(); ++i) {  // the last match wins
        const ObjectInfo& info = file.objects[i];
        if (info.name != name || info.class_path != "Mesh\\Standard") continue;
        found = &info;
        index = i;
    }
    return found;
}

// The first layer with coordinates serves the whole font: its image becomes the font's, and
// coordinates in later layers are not used.
const Layer* textured_layer(const std::vector<Material>& materials) {
    for (const auto& material : materials)
        for (const auto& layer : material.layers)
            if (!layer.uvs.empty()) return &layer;
    return nullptr;
}

// Grows the letter by one triangle. A face without coordinates still widens the mesh extents but
// leaves the texture rectangle as it was.
void widen(Letter& l, const Mesh& mesh, const Mesh::Face& face, const std::optional<FaceUv>& uv) {
    for (int c = 0; c < 3; ++c) {
        const auto& p = mesh.vertices[face.vertex[c]];
        l.left = std::min(l.left, p[0]);
        l.right = std::max(l.right, p[0]);
        l.bottom = std::min(l.bottom, p[1]);
        l.top = std::max(l.top, p[1]);
        if (!uv) continue;
        l.u_min = std::min(l.u_min, uv->uv[c][0]);
        l.v_min = std::min(l.v_min, uv->uv[c][1]);
        l.u_max = std::max(l.u_max, uv->uv[c][0]);
        l.v_max = std::max(l.v_max, uv->uv[c][1]);
    }
}

// Pairs each face with the first later face not yet used that shares a vertex
// with it. The faces of each vertex are kept in order with a cursor that
// passes over used and earlier faces for good, so a mesh of many faces that
// share nothing takes linear time, not quadratic.
std::vector<Letter> group_letters(const Mesh& mesh, const std::vector<std::optional<FaceUv>>& uvs) {
    const std::size_t n = mesh.faces.size();
    std::vector<std::vector<std::uint32_t>> faces_of(mesh.vertices.size());
    for (std::uint32_t f = 0; f < n; ++f)
        for (const std::uint16_t v : mesh.faces[f].vertex) faces_of[v].push_back(f);
    // One cursor per vertex. Entries it passes can never become partners later, because i only
    // rises and used marks are never cleared.
    std::vector<std::size_t> cursor(faces_of.size(), 0);
    std::vector<bool> used(n, false);

    std::vector<Letter> letters;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (used[i]) continue;
        used[i] = true;
        std::optional<std::uint32_t> partner;
        for (const std::uint16_t v : mesh.faces[i].vertex) {
            const auto& list = faces_of[v];
            std::size_t& at = cursor[v];
            while (at < list.size() && (list[at] <= i || used[list[at]])) ++at;
            // Of the candidates at the three corners the lowest face index wins. If face 0 meets
            // face 4 at one corner and face 1 at another, it pairs with face 1.
            if (at < list.size() && (!partner || list[at] < *partner)) partner = list[at];
        }
        Letter letter;
        widen(letter, mesh, mesh.faces[i], uvs[i]);
        if (partner) {
            used[*partner] = true;
            widen(letter, mesh, mesh.faces[*partner], uvs[*partner]);
        }
        // A face without a partner becomes a letter of its own, so a single triangle is enough for
        // a character.
        letters.push_back(letter);
    }
    return letters;
}

}  // namespace

Font read_font(const World& world, const std::string& name) {
    const ObjectsFile* file = world.file(kFontFile);
    if (file == nullptr) throw FormatError("no COREMeshes objects file (Engine/Core.ModuleDLL)");
    std::uint32_t index = 0;
    const ObjectInfo* info = find_font_mesh(*file, name, index);
    if (info == nullptr) throw FormatError("no font mesh " + name);
    const Mesh mesh = read_mesh(*file, *info);
    const std::vector<Material> materials = read_materials(world, {file, index});
    const Layer* layer = textured_layer(materials);
    if (layer == nullptr || mesh.faces.size() < 2) throw FormatError("font " + name + " has no textured faces");

    // A later entry for the same face replaces an earlier one.
    std::vector<std::optional<FaceUv>> uvs(mesh.faces.size());
    for (const FaceUv& uv : layer->uvs)
        if (uv.face < mesh.faces.size()) uvs[uv.face] = uv;

    std::vector<Letter> letters = group_letters(mesh, uvs);
    // The position after this sort is the byte code: the leftmost letter is code 0. Letters with
    // equal left edges keep their face order.
    std::stable_sort(letters.begin(), letters.end(), [](const Letter& a, const Letter& b) { return a.left < b.left; });

    Font font;
    font.image = layer->image;
    // front() is valid because at least two faces were required above, and they make at least one
    // letter.
    font.bottom = letters.front().bottom;
    float top = letters.front().top;
    for (const Letter& l : letters) {
        font.bottom = std::min(font.bottom, l.bottom);
        top = std::max(top, l.top);
    }
    font.height = top - font.bottom;
    // Letters past the 256th get no glyph, yet they have already counted towards the font's height
    // and bottom.
    const std::size_t count = std::min<std::size_t>(letters.size(), font.glyphs.size());
    for (std::size_t c = 0; c < count; ++c) {
        const Letter& l = letters[c];
        // With letter bottoms at -2 and 0 and the highest top at 10, the height is 12 and the
        // second letter's bottom is stored as 2.
        font.glyphs[c] = {l.left, l.right, l.bottom - font.bottom, l.top - font.bottom,
                          l.u_min, l.v_min, l.u_max, l.v_max, true};
    }
    return font;
}

}  // namespace qb
