/*
 * Builds a world of menu pages, masters and an optional loading scene from a MenuSetup. The
 * constructor encodes the objects files one after another into a folder and makes the world from
 * that folder at the end. A generated script reports GUI events through WARNING, take returns the
 * script errors added since its last call, and set_busy changes the counter with which that script
 * holds a page transition. wire_render_options stands apart and connects an AppManager to a set of
 * render options.
 */
#include "testkit/menu_kit.h"

#include "authoring/game/sample_menus.h"
#include "testkit/game_scripts.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"
#include "ui/app_manager.h"
#include "ui/page.h"

namespace testkit {

namespace {

// An empty chunk comes first, then one with the value, lowest byte first: 0x01020304 is stored as
// 4, 3, 2, 1.
Bytes int_value(std::uint32_t v) {
    Bytes out = chunk(1, {});
    const Bytes body{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    const Bytes second = chunk(1, body);
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

}  // namespace

// Each row of kEvents becomes a handle member (E0, E1, ...) and a test in OnEvent, so reporting
// another event takes only a new row. The busy event is written out separately because the script
// must answer it as well as report it: with "Busy" at 2, the first two such events get INT1 set to
// 1 and the third doesn't, while all three warn "busy".
std::string menu_probe_source() {
    static const char* const kEvents[][2] = {
        {"GUIEnter", "enter"},
        {"GUILeave", "leave"},
        {"GUISelect", "select"},
        {"GUIStartPageChangeTransition", "start"},
        {"GUIPageChangeTransitionCompleted", "completed"},
    };
    std::string members = "  final CGenericEvent::CNamedHandle Busy = \"GUIPageChangeTransitionBusy\";\n";
    std::string tests;
    for (std::size_t i = 0; i < std::size(kEvents); ++i) {
        const std::string name = "E" + std::to_string(i);
        members += "  final CGenericEvent::CNamedHandle " + name + " = \"" + kEvents[i][0] + "\";\n";
        tests += "  if (g.IsHandle(" + name + ")) WARNING(\"" + kEvents[i][1] + "\");\n";
    }
    return "class MenuProbe Actor\nbehavior MenuProbeBehavior\nmembers\n" + members +
           "end\nstate Entry\n  AddEventRelay(null, .OnEvent);\n"
           "  while (1) { exEndFrame(); }\nend\n"
           "function OnEvent\n  param CEvent e;\n  CGenericEvent g;\n  int busy;\n  g = (CGenericEvent)e;\n"
           "  if (g.IsHandle(Busy)) {\n    busy = GetINTValue(\"Busy\");\n"
           "    if (busy > 0) { g.SetINT1(1); SetINTValue(\"Busy\", busy - 1); }\n    WARNING(\"busy\");\n  }\n" +
           tests + "end\n";
}

MenuWorld::MenuWorld(const MenuSetup& setup) {
    SampleData gui(0x40000);
    std::optional<Ref> probe;
    // transition_busy needs the script even when no page is probed, because the doors run it.
    if (setup.probes || setup.transition_busy) {
        ObjectsBuilder& b = gui.builder();
        add_registry_interface(b);
        const auto cls = add_script_class(b, menu_probe_source());
        ExecutorRecord exec;
        exec.entry = "Entry";
        probe = Ref::local(add_executor_property(b, "Probe Exec", cls, exec).index());
    }
    std::vector<authoring::GuiPage> pages = authoring::standard_gui_pages();
    pages.push_back(authoring::GuiPage("Test")
                        .area("START", 0.1f, 0.1f, 0.2f, 0.1f)
                        .area("OTHER", 0.2f, 0.1f, 0.2f, 0.1f)
                        .bare("BARE"));
    pages.insert(pages.end(), setup.pages.begin(), setup.pages.end());
    for (authoring::GuiPage& page : pages) {
        // setup.probes is tested again because probe also exists when only transition_busy asked
        // for it; the pages then stay without it.
        if (setup.probes && probe) page.property(*probe);
        page.write(gui);
    }
    for (const std::string& alias : setup.aliases) gui.object(alias, "Value\\String").contents(authoring::string_value(""));
    const qb::Bytes torn{1, 9, 1};  // a children chunk of 9 bytes that holds 1
    for (const std::string& root : setup.unreadable) gui.actor(root).children_bytes(torn);
    for (const char* fixed : {"V.Environment", "V.Backdrop", "V.MainFrame", "V.StandardSceneOverlay"}) gui.actor(fixed);
    if (setup.transition_busy) {
        auto doors = gui.actor("V.MainDoors");
        doors.links(authoring::property_links({*probe}));
        // The object's name and its place under the doors matter: the script reads its counter as
        // "Busy", and set_busy looks up the same name.
        gui.object("Busy", "Value\\INT", doors).contents(int_value(std::uint32_t(*setup.transition_busy)));
    }
    // sample_gui wins over gui_file, and the pages built above are then not stored. With neither
    // set, no "QRVTKGUI" file is added.
    if (setup.sample_gui)
        folder_.add("QRVTKGUI", authoring::sample_gui_file(0x40000, read_text(sample_sources() / "scripts" / "MenuButton.tks"),
                                                               registry_signatures()));
    else if (setup.gui_file)
        folder_.add("QRVTKGUI", gui);

    SampleData d(0x50000);
    std::map<std::string, SampleData::Object> casts;
    // Plain casts are made before anything that refers to them: describe looks names up with
    // casts.at, which throws for a name not yet in the map.
    for (const std::string& c : setup.casts)
        casts.emplace(c, d.object(c, "Description\\Cast").contents(DescriptionHeader{}.bytes()));
    // Makes one description object with its header, cast links and optional string children. It
    // returns the object so that the branches below can call contents again with a header or body
    // of their own.
    auto describe = [&](const MasterSetup& m, const char* class_path) {
        DescriptionHeader header;
        header.locked = m.locked;
        header.shown_when_locked = m.shown_when_locked;
        header.available = m.available;
        header.order = m.order;
        header.is_default = m.is_default;
        DescriptionLinks links;
        for (const std::string& c : m.casts) links.casts.push_back(Ref::local(casts.at(c).index()));
        Bytes bytes = links.bytes();
        // The chunk of required casts follows the ordinary links, and is left out entirely when
        // there are none.
        if (!m.required.empty()) {
            std::vector<Ref> required;
            for (const std::string& c : m.required) required.push_back(Ref::local(casts.at(c).index()));
            const Bytes third = link_chunk(3, required, true);
            bytes.insert(bytes.end(), third.begin(), third.end());
        }
        auto made = d.object(m.name, class_path).contents(header.bytes()).links(bytes);
        if (!m.description.empty())
            d.object("Description", "Value\\String", made).contents(authoring::string_value(m.description));
        if (!m.matches.empty())
            d.object("Matches", "Value\\String", made).contents(authoring::string_value(m.matches));
        return made;
    };
    // Added in order, so a member cast may name plain casts and member casts listed before it, but
    // not later ones.
    for (const MasterSetup& c : setup.member_casts) casts.emplace(c.name, describe(c, "Description\\Cast"));
    for (const MasterSetup& m : setup.masters) describe(m, "Description\\SessionMaster");
    std::map<std::string, SampleData::Object> described;
    for (const MasterSetup& m : setup.descriptions) {
        // Tested first and left with continue, so a setup with provides never reaches the model_of
        // and pilot cases. The description names the modifier by its guid, and the modifier in
        // turn lists the casts.
        if (!m.provides.empty()) {
            std::vector<Ref> member_of;
            for (const std::string& c : m.provides) member_of.push_back(Ref::local(casts.at(c).index()));
            const auto modifier = d.object(m.name + " Modifier", "SessionModifier")
                                      .links(authoring::reference_lists_links({{}, {{}, member_of}}));
            authoring::DescriptionHeader header;
            header.order = m.order;
            header.is_default = m.is_default;
            header.available = m.available;
            header.class_chunk = authoring::passive_scan_entry(modifier.guid());
            described.emplace(m.name, describe(m, m.class_path.c_str()).contents(header.bytes()));
            continue;
        }
        if (m.model_of.empty() && !m.pilot) {
            described.emplace(m.name, describe(m, m.class_path.c_str()));
            continue;
        }
        std::optional<qb::Guid> target;
        if (m.with_mesh) target = d.object(m.name + " Mesh", m.mesh_class).guid();
        // A pilot replaces the mesh as target when a setup has both.
        if (m.pilot) target = d.pilot(m.name + " Pilot", *m.pilot).guid();
        auto made = describe(m, m.model_of.empty() ? "Description\\Pilot" : "Description\\FighterModelDescription");
        // described.at throws unless the fighter comes earlier in setup.descriptions than its
        // model. The target may be empty here, when the setup has neither mesh nor pilot.
        if (!m.model_of.empty())
            made.contents(authoring::fighter_model_contents(described.at(m.model_of).guid(), target, m.is_default));
        else
        {
            authoring::DescriptionHeader header;
            header.locked = m.locked;
            header.shown_when_locked = m.shown_when_locked;
            // target always holds a value here: with model_of empty, the test above lets only
            // setups with a pilot come this far.
            header.class_chunk = authoring::passive_scan_entry(*target);
            made.contents(header.bytes());
        }
        described.emplace(m.name, made);
    }
    folder_.add("Masters", d);
    if (setup.load_scene) {
        SampleData scene(0x60000);
        auto env = scene.actor("ChooseFighterModelPickerEnvironment");
        auto stage = scene.actor("Stage", env, "Actor", 0xE);
        scene.actor("RobotPedistal", stage, "Actor", 0xE);
        scene.actor("EnvironmentCamera", env, "Actor", 0xE);
        scene.actor("FighterTemplate");
        folder_.add("LoadScene", scene);
    }
    // Must stay last, after every file has been added to the folder.
    world_ = make_world(folder_);
}

MenuWorld::~MenuWorld() = default;

qb::ObjectRef MenuWorld::object(const std::string& name) const {
    const qb::ObjectsFile* f = world_->data.file("Masters");
    // The null test in the loop condition lets a world without the file fall through to the empty
    // reference. Of several objects with one name, such as the "Description" children, the first
    // in the file is returned.
    for (std::uint32_t i = 0; f && i < f->objects.size(); ++i)
        if (f->objects[i].name == name) return {f, i};
    return {};
}

game::GameObject* MenuWorld::doors() {
    // The copy is made on the first call and kept, so later calls see the same object and its
    // state. A failed look-up isn't remembered and is tried again.
    if (doors_) return doors_;
    const qb::ObjectRef ref = world_->data.find("Actor", "V.MainDoors");
    if (!ref) return nullptr;
    doors_ = world_->copy_tree(*world_->global_object(ref), false);
    game::ui::mark_gui(doors_);
    world_->enter_scene(doors_);
    return doors_;
}

void MenuWorld::set_busy(int times) {
    game::GameObject* d = doors();
    // Calling this brings the doors into the scene if they weren't there yet. Without doors or
    // without a "Busy" value, which only transition_busy creates, nothing happens.
    if (game::World::ObjectValue* v = d ? world_->object_value(d, "Busy") : nullptr) v->word = std::uint32_t(times);
}

std::vector<std::string> MenuWorld::take() {
    // taken_ counts the errors already handed out: with 3 in the list and 1 taken, the last 2 are
    // returned. The list must only grow between calls, since the range starts at that index.
    std::vector<std::string> out(world_->script_errors.begin() + std::ptrdiff_t(taken_), world_->script_errors.end());
    taken_ = world_->script_errors.size();
    return out;
}

void wire_render_options(game::ui::AppManager& apps, render::RenderOptions& in_force) {
    game::World& world = apps.world;
    in_force.start(world.settings);
    // Both callbacks hold in_force by reference, so it must outlive their use by apps. An unknown
    // key gives a null option and reads as 0.
    apps.render_option = [&in_force](std::string_view key) {
        const std::int32_t* option = in_force.option(key);
        return option ? *option : 0;
    };
    // The settings are read again at each call, so changes made after the wiring take effect when
    // apply_render runs.
    apps.apply_render = [&in_force, &world] { in_force.apply(render::RenderOptions::from_settings(world.settings)); };
}

}  // namespace testkit
