// Wiring a fighter model to its creature: the objects its renderers need,
// the objects its data asks for, and its paint images fed by the
// creature's fighter image filter.
#include <string_view>

#include "game/world/affectors.h"
#include "game/world/references.h"
#include "game/world/world.h"

namespace game {

namespace {

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The model's descendants, each object's children as a block before the
// objects below them; bounded so a damaged tree ends.
std::vector<GameObject*> listed_descendants(GameObject* model, std::size_t limit) {
    std::vector<GameObject*> out;
    out.insert(out.end(), model->children.begin(), model->children.end());
    std::vector<GameObject*> stack(model->children.rbegin(), model->children.rend());
    while (!stack.empty() && out.size() <= limit) {
        GameObject* o = stack.back();
        stack.pop_back();
        out.insert(out.end(), o->children.begin(), o->children.end());
        stack.insert(stack.end(), o->children.rbegin(), o->children.rend());
    }
    return out;
}

}  // namespace

void World::setup_creature_model(GameObject* model, GameObject* creature, const std::vector<GameObject*>& extra) {
    if (!model || !creature) return;
    creature->model_objects.insert(creature->model_objects.end(), extra.begin(), extra.end());

    if (model->file) {
        // The second links chunk: its first part instantiates, its second collects.
        const std::vector<ReferenceList> lists = reference_lists(data, {model->file, model->index});
        const ReferenceList none;
        const ReferenceList& group = lists.size() > 1 ? lists[1] : none;
        if (group.size() > 1)
            for (const qb::ObjectRef& r : group[1])
                if (GameObject* o = referent(model, r)) creature->model_objects.push_back(o);
        if (!group.empty())
            for (const qb::ObjectRef& r : group[0]) {
                GameObject* source = global_object(r);
                if (!source) continue;
                GameObject* copy = copy_tree(*source, false);
                if (!copy) continue;
                copy->parent = creature;
                creature->children.push_back(copy);
                tree_changed(*this);
            }
    }

    GameObject* filter = nullptr;
    for (GameObject* c : creature->children)
        if (c->is("ImageFilter\\QRV2Fighter")) {
            filter = c;
            break;
        }
    if (!filter) return;
    for (GameObject* o : listed_descendants(model, objects.size())) {
        if (!o->is("Image")) continue;
        if (starts_with(o->name, "RGBMain") || starts_with(o->name, "ReflectionMask")) {
            o->image_filter = filter;
            if (o->file) {
                const DataRow source{o->file, o->index};
                changed_images.insert(source);
                image_filters[source] = filter;
            }
        } else if (starts_with(o->name, "RGBScaled") && o->file) {
            filter->filtered_images.emplace_back(o->file, o->index);
        }
        creature->model_objects.push_back(o);
    }
}

}  // namespace game
