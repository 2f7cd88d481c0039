/*
 * Takes a menu page through its visits: builds its visuals from a GUI tree, puts clickable
 * controls over them and takes both down again. activate moves the tree's "VE." actors under a
 * custom actor, and only then does setup_controls run, since button looks its visuals up there and
 * reads their place from a mesh. Objects listed in made normally outlive the visit until the next
 * begin, unless owns_made has deactivate drop them.
 */
#include "ui/page.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include "assets/mesh.h"
#include "assets/scene.h"
#include "data/switches.h"
#include "game/world/ports.h"
#include "game/world/world.h"
#include "ui/app_manager.h"

namespace game::ui {

namespace {

// The cast matters: std::toupper is undefined for negative values, which a plain char may hold.
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void drop_made(World& world, std::vector<std::uint32_t>& made) {
    // Handles are looked up afresh, and one that no longer yields an object is skipped. Clearing
    // the list makes a second call harmless.
    for (std::uint32_t handle : made)
        if (GameObject* o = world.object(handle)) world.clean_later(o);
    made.clear();
}

// The display area of a visual: its child "DisplayArea", else the child
// named by its value "P.DisplayArea".
GameObject* display_area(World& world, GameObject* visual) {
    for (GameObject* c : visual->children)
        if (c->name == "DisplayArea") return c;
    const World::ObjectValue* v = world.object_value(visual, "P.DisplayArea");
    if (!v) return nullptr;
    for (GameObject* c : visual->children)
        if (c->name == v->text) return c;
    return nullptr;
}

// The area's screen rectangle from its first mesh: the GUI scene is one
// unit wide and 0.75 high, y upwards. False when there is no mesh to read.
bool area_rect(World& world, GameObject* area, std::array<float, 4>& rect) {
    if (!area->file || area->index >= area->file->objects.size()) return false;
    const qb::ObjectRef ref{area->file, area->index};
    const std::vector<qb::ObjectRef> meshes = qb::actor_meshes(world.data, ref, true);
    if (meshes.empty()) return false;
    const qb::Mesh mesh = qb::read_mesh(*meshes.front().file, meshes.front().info());
    if (mesh.vertices.empty()) return false;
    // lowest() rather than min(), which for a float is the smallest positive value and would spoil
    // the maximum of a mesh lying wholly at negative coordinates.
    float minx = std::numeric_limits<float>::max(), miny = minx;
    float maxx = std::numeric_limits<float>::lowest(), maxy = maxx;
    for (const auto& v : mesh.vertices) {
        minx = std::min(minx, v[0]);
        maxx = std::max(maxx, v[0]);
        miny = std::min(miny, v[1]);
        maxy = std::max(maxy, v[1]);
    }
    // Only the translation is applied; a rotated or scaled area gets the rectangle of its
    // unturned, unscaled mesh. The y axis flips, so the highest vertex gives the top edge: at
    // scene y 0.6 it is 1 - 0.6 * 4 / 3 = 0.2.
    const qb::Transform placed = area->world();
    const float tx = placed.m[9], ty = placed.m[10];
    // The multiplication comes before the division, as the rectangle has
    // always been computed.
    rect = {tx + minx, 1 - (ty + maxy) * 4 / 3, tx + maxx, 1 - (ty + miny) * 4 / 3};
    return true;
}

}  // namespace

void mark_gui(GameObject* root) {
    if (!root) return;
    // The menus' GUI scene is the world's first GUI layer.
    root->gui = true;
    root->gui_layer = 0;
}

void send(World& world, GameObject* object, const char* event) {
    if (!object) return;
    world.send_event(object, new_event(world, event));
}

GameObject* descendant_named(GameObject* object, const std::string& name) {
    if (!object) return nullptr;
    // An explicit stack: a tree made at run time may be deep.
    std::vector<GameObject*> todo(object->children.rbegin(), object->children.rend());
    std::size_t visited = 0;
    // The cap of 2^24 visits ends the search with null if the child links ever form a loop.
    while (!todo.empty() && visited++ < (std::size_t(1) << 24)) {
        GameObject* o = todo.back();
        todo.pop_back();
        if (o->name == name) return o;
        todo.insert(todo.end(), o->children.rbegin(), o->children.rend());
    }
    return nullptr;
}

UIManager::UIManager(std::string name, std::string ui_object) : name(std::move(name)), ui_object(std::move(ui_object)) {}

UIManager::~UIManager() = default;

bool UIManager::begin(AppManager& manager) {
    owns_made = false;
    // Dropped here and not on leaving, so the last visit's objects stay available while the page
    // is away.
    drop_made(manager.world, made);
    went_back = false;
    entering = true;
    ready = true;
    return true;
}

void UIManager::activate(AppManager& manager) {
    World& world = manager.world;
    custom_actor = world.create_child(nullptr, name + " custom actor", "Actor");
    mark_gui(custom_actor);
    if (GameObject* tree = manager.construct("F." + ui_object)) {
        // A copy, because the loop erases from tree->children and would invalidate its own
        // iterators.
        const std::vector<GameObject*> children = tree->children;
        for (GameObject* c : children) {
            if (!c->is_actor || !upper(c->name).starts_with("VE.")) continue;
            // Visuals are unlinked from the tree and given their new parent before the tree is
            // destroyed, so they do not go with it; whatever else it holds does.
            std::erase(tree->children, c);
            c->parent = custom_actor;
            custom_actor->children.push_back(c);
        }
        world.destroy(tree);
    }
    world.enter_scene(custom_actor);
    visuals = custom_actor->children;
    controls.clear(manager.pressed);
    gui = std::make_unique<Gui>(manager);
    setup_controls(manager);
    for (GameObject* v : visuals) send(world, v, "GUILeave");
    active = true;
    // Reset after setup_controls, so a page that wants its objects destroyed on leaving must set
    // this later in the visit.
    owns_made = false;
    completed = false;
    if (object) world.network->ui_activated(object);
    if (qb::switch_on(qb::Switch::kDebugUi)) std::fprintf(stderr, "[ui %u] activate %s\n", world.frame, name.c_str());
}

void UIManager::deactivate(AppManager& manager) {
    World& world = manager.world;
    if (owns_made) drop_made(world, made);
    // The page's hook runs while its visuals, controls and widget layer still exist; everything
    // after this line takes them away.
    deactivated(manager);
    if (custom_actor) world.clean_later(custom_actor);
    custom_actor = nullptr;
    visuals.clear();
    controls.clear(manager.pressed);
    gui.reset();
    completed = false;
    active = false;
}

// Only sets flags and leaves the teardown to deactivate, so a handler of the page's own widgets
// can call it and still return into them.
void UIManager::complete(AppManager& manager) {
    if (qb::switch_on(qb::Switch::kDebugUi))
        std::fprintf(stderr, "[ui %u] complete %s\n", manager.world.frame, name.c_str());
    entering = false;
    ready = false;
    if (active) completed = true;
    manager.closing = true;
}

bool UIManager::update_required(std::uint32_t now) {
    // update_sent covers the first call, when last_update means nothing yet. Unsigned subtraction
    // survives the wrap: from 4294967000 to 2704 is 3000 ms.
    if (update_sent && now - last_update < update_interval) return false;
    update_sent = true;
    last_update = now;
    return true;
}

Control* UIManager::button(AppManager& manager, const std::string& name, const std::string& object) {
    // "Quit" and "VE.Quit" both become "VE.QUIT". The prefix test is case-sensitive, so "ve.quit"
    // would get a second prefix.
    const bool prefixed = object.size() > 2 && object.starts_with("VE.");
    const std::string key = upper(prefixed ? object : "VE." + object);
    // Added before the search, so the caller gets a control even when no visual matches; it then
    // has no object.
    Control& control = controls.add(Control{name, {}, nullptr, false, true, false, {}});
    GameObject* visual = nullptr;
    for (GameObject* v : visuals) {
        if (upper(v->name) != key) continue;
        visual = v;
        break;
    }
    if (!visual) {
        std::fprintf(stderr,
                     "PositionControl() was unnable to find %s so was unnable to correctly position the control\n",
                     key.c_str());
        return &control;
    }
    GameObject* area = display_area(manager.world, visual);
    bool placed = false;
    if (area) {
        // Malformed menu data costs the control its place, not the menus.
        try {
            placed = area_rect(manager.world, area, control.rect);
        } catch (const std::exception& e) {
            // area_rect writes the rectangle only at its end, so a throw leaves it untouched.
            // Setting placed skips the message below, as the fault is already reported. The file
            // pointer is not null here, because area_rect returns before it can throw otherwise.
            manager.data_fault(*area->file, "SetupDisplayArea: " + visual->name, e);
            placed = true;
        }
    }
    if (!placed) std::fprintf(stderr, "SetupDisplayArea: no display area under %s\n", visual->name.c_str());
    control.object = visual;
    return &control;
}

// Borrows button for the lookup and takes its entry off the list again. The copy must precede
// pop_back, which destroys the entry.
Control UIManager::marker(AppManager& manager, const std::string& object) {
    button(manager, "", object);
    Control copy = controls.back();
    controls.pop_back();
    return copy;
}

}  // namespace game::ui
