/*
 * Turns a named objects file into a fighter record with a live object, its input and animation
 * banks, a brain and, on request, a stats brain. Banks are cached per name in the world and count
 * as current only while the data's serial is unchanged; the standard input bank is refreshed on
 * the same terms during each setup. The object gets its bank pointers before its executors are
 * activated, and its brain is looked at only after that.
 */
#include "app/fighter.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <stdexcept>

#include "game/world/input_history.h"
#include "data/switches.h"

namespace app {

namespace {

// A requirement's fields in their stored order are buttons, mask,
// directions, min_start, min_end, max_start, max_end; "age" shows the
// starts and "gap" the ends.
void print_bank(const game::InputBank& bank, const std::string& head) {
    for (const auto& [sequence, requirements] : bank) {
        std::fprintf(stderr, "%s %s:", head.c_str(), sequence.c_str());
        for (const game::InputRequirement& r : requirements)
            std::fprintf(stderr, " {%x/%x dirs %x age %u-%u gap %u-%u}", r.buttons, r.mask, r.directions,
                         r.min_start, r.max_start, r.min_end, r.max_end);
        std::fprintf(stderr, "\n");
    }
}

// The shared standard bank is read again only when the data changed since
// it was last read. Scripts keep pointers to its sequences, so a replaced
// bank is kept, as the fighters' own banks are, for the world's whole life.
void read_standard_bank(game::World& world) {
    const bool debug = qb::switch_value(qb::Switch::kDebugInputs);
    if (world.standard_input_bank && world.standard_input_bank_data == world.data.serial()) {
        if (debug) print_bank(*world.standard_input_bank, "[input]");
        return;
    }
    std::deque<game::InputBank>& banks = world.standard_input_banks;
    const qb::ObjectsFile* shared = world.data.file("Fighter");
    // Without the shared file the bank and serial already held stay as they are.
    if (!shared) return;
    for (const qb::ObjectInfo& info : shared->objects) {
        if (info.class_path != "JoystickInputSequenceGroup" || info.name != "StandardInputSequenceBank") continue;
        // A deque's emplace_back leaves earlier elements where they are, so pointers into older
        // banks hold. When several objects match, the last one read becomes the current bank.
        world.standard_input_bank = &banks.emplace_back(game::read_input_bank(*shared, info));
        world.standard_input_bank_data = world.data.serial();
        if (debug) print_bank(*world.standard_input_bank, "[input]");
    }
}

}  // namespace

Fighter& setup_fighter(game::World& world, const std::string& name, bool player, bool with_stats) {
    const qb::ObjectsFile* file = world.data.file(name);
    // Checked before anything is instantiated, so an unknown name adds no record.
    if (!file) throw std::runtime_error("no fighter file " + name);
    world.instantiate_file(name);
    Fighter& f = world.fighter_records.emplace_back();
    f.name = name;

    // Every match sets its fighters up again: the banks of a fighter are
    // read the first time only, while the data stands.
    game::World::FighterBanks& banks = world.fighter_banks[name];
    // The serial is stored last, after both banks, so a read that throws halfway leaves the entry
    // stale and the next setup reads both again.
    const bool known = banks.anim && banks.inputs && banks.data == world.data.serial();
    if (!known) {
        game::InputBank inputs;
        // Each further group replaces the one before, so the last counts; with none the bank is
        // empty but still cached.
        for (const qb::ObjectInfo& info : file->objects)
            if (info.class_path == "JoystickInputSequenceGroup") inputs = game::read_input_bank(*file, info);
        banks.inputs = std::make_shared<const game::InputBank>(std::move(inputs));
    }
    // The record shares ownership, so its bank survives when the cache entry is replaced after a
    // data change.
    f.inputs = banks.inputs;
    read_standard_bank(world);

    std::optional<qb::ObjectRef> cls;
    qb::AnimBank anim;
    for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
        const qb::ObjectInfo& info = file->objects[i];
        // The first such actor that has a world object is used, and the fighter gets a copy of its
        // tree rather than that object itself.
        if (!f.object && info.class_path == "Actor\\Creature\\QRV2Fighter") {
            if (game::GameObject* o = world.object_for(file, i)) f.object = world.copy_tree(*o, false);
        }
        // Unlike the input groups, the first group with any sequences wins; empty ones are passed
        // over.
        if (!known && info.class_path == "AnimationSequenceGroup" && anim.sequences.empty())
            anim = qb::read_anim_bank(*file, info);
        // The brain's class is the name behind a P: for a fighter "Ann" it is "PAnn".
        if (info.class_path == "Class" && info.name == "P" + name) cls = qb::ObjectRef{file, i};
    }
    if (!known) {
        banks.anim = std::make_shared<const qb::AnimBank>(std::move(anim));
        banks.data = world.data.serial();
    }
    f.anim = banks.anim;
    if (!f.object || !cls) throw std::runtime_error("fighter actor or class not found");

    // These are plain pointers into banks the record owns, so the record must outlive the object's
    // use of them.
    f.object->anim_bank = f.anim.get();
    f.object->input_bank = f.inputs.get();
    if (qb::switch_value(qb::Switch::kDebugInputs)) print_bank(*f.inputs, "[input " + name + "]");
    if (qb::switch_value(qb::Switch::kDebugChannels)) {
        std::fprintf(stderr, "[channels] %s:", name.c_str());
        for (const qb::AnimChannel& channel : f.anim->channels) std::fprintf(stderr, " %s", channel.name.c_str());
        std::fprintf(stderr, "\n");
    }
    f.object->user_input = player && !world.all_ai;
    world.activate_executors(f.object, world.properties_of(*f.object), false);
    f.brain = f.object->brain;
    // Activation may already have given the object a brain. It is kept only if its class is the
    // fighter's own; otherwise one of that class is attached.
    if (!f.brain || f.brain->cls.name != "P" + name) f.brain = world.attach_brain(f.object, *cls, "Entry");

    if (with_stats) {
        if (const qb::ObjectsFile* shared = world.data.file("Fighter")) {
            for (std::uint32_t j = 0; j < shared->objects.size(); ++j) {
                const qb::ObjectInfo& info = shared->objects[j];
                if (info.class_path != "Class" || info.name != "PFighterStats") continue;
                // The stats brain runs on a child of its own, with the fighter as executor owner,
                // so the fighter's main brain stays in place.
                game::GameObject* child = world.create_child(f.object, "Stats", "ClassExecutor");
                child->executor_owner = f.object;
                f.stats = world.attach_brain(child, qb::ObjectRef{shared, j}, "Entry");
            }
        }
    }
    return f;
}

}  // namespace app
