/*
 * Turns a "ControlCreator" object and the objects it lists into a tree of ControlLayout nodes held
 * by value. A panel's own style is read before its list, because the text and image leaves copy
 * alignment, text size or image scale from it. One Reader serves a whole call, so the recursion
 * shares its path, which stops cycles, and its node count, which bounds the size.
 */
#include "game/world/control_layouts.h"

#include <exception>

#include "data/contents.h"
#include "data/objects_file.h"
#include "data/read_faults.h"
#include "game/world/descriptions.h"
#include "game/world/references.h"

namespace game {

namespace {

// A tree of shared layouts listed many times over grows with the product of
// its fan-outs: past this many nodes the rest is left out.
constexpr std::size_t kMaxNodes = 4096;

struct Reader {
    const qb::World& data;
    std::vector<qb::ObjectRef> path;  // the layouts being read, outermost first
    std::size_t nodes = 0;

    // Only layouts still being read count, so a panel may appear twice side by side but not inside
    // itself.
    bool on_path(const qb::ObjectRef& ref) const {
        for (const qb::ObjectRef& r : path)
            if (r == ref) return true;
        return false;
    }

    void read_values(const qb::ObjectRef& object, ControlLayout& node) const {
        try {
            qb::Contents in{object.file->object_data(object.info()).contents, 0};
            const qb::ChunkHead head = qb::begin_chunk(in);
            in.string();
            // Any other chunk id leaves the node with its default style; its children are still
            // read.
            if (head.id != 1) return;
            // Read without looking at the chunk's end, as they were written.
            node.arrangement = in.u32();
            node.alignment = in.u32();
            node.text_size = in.u32();
            node.image_scale = in.f32();
        } catch (const std::exception& e) {
            // The menus draw the panel with what was read: said once.
            qb::rethrow_out_of_memory(e);
            data.read_error(qb::error_in_file(*object.file, object.info().name, e.what()));
        }
    }

    ControlLayout read(const qb::ObjectRef& object) {
        ControlLayout node;
        if (!object || object.index >= object.file->objects.size()) return node;
        read_values(object, node);
        const std::vector<ReferenceList> lists = reference_lists(data, object);
        // The children are the first part of the second links chunk; without it the panel stays
        // empty.
        if (lists.size() < 2 || lists[1].empty()) return node;
        // Pushed after the early returns, so that each push meets the pop at the end.
        path.push_back(object);
        for (const qb::ObjectRef& entry : lists[1].front()) {
            // Null entries and those past the limit are skipped without being counted.
            if (!entry || nodes >= kMaxNodes) continue;
            const std::string& cls = entry.info().class_path;
            if (cls == "Value\\String") {
                ControlLayout text;
                text.kind = ControlLayout::kText;
                text.text = read_string_value(entry);
                text.alignment = node.alignment;
                text.text_size = node.text_size;
                node.children.push_back(std::move(text));
            } else if (cls.size() > 4 && cls.starts_with("Image")) {
                ControlLayout image;
                image.kind = ControlLayout::kImage;
                image.image = entry;
                image.image_scale = node.image_scale;
                node.children.push_back(std::move(image));
            } else if (cls == "ControlCreator" && !on_path(entry)) {
                node.children.push_back(read(entry));
            } else {
                continue;
            }
            ++nodes;
        }
        path.pop_back();
        return node;
    }
};

}  // namespace

ControlLayout read_control_creator(const qb::World& data, const qb::ObjectRef& object) {
    Reader reader{data, {}, 0};
    return reader.read(object);
}

}  // namespace game
