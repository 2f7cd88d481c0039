/*
 * Answers the music player's queries about one game world by passing them on to that world's music
 * system, sound port and data reader, and hands its segment notices back to the music system.
 * Objects cross this boundary as opaque handles, which are cast back to game objects here. A view
 * stores nothing but a reference to its world, so each answer reflects the world as it is now.
 */
#include "audio/world_music.h"

#include <exception>
#include <memory>

#include "data/objects_file.h"
#include "data/read_faults.h"
#include "game/world/music_system.h"
#include "game/world/ports.h"
#include "game/world/world.h"

namespace audio {

namespace {

const game::GameObject* object_of(MusicWorld::Object object) { return static_cast<const game::GameObject*>(object); }

// The handle is const while the music system's calls take a mutable object. Writing through the
// result is defined only if the object itself was not created const.
game::GameObject* mutable_object(MusicWorld::Object object) {
    return const_cast<game::GameObject*>(object_of(object));
}

}  // namespace

bool WorldMusic::has_music_system() const { return world_.music != nullptr; }

float WorldMusic::music_volume() const { return world_.sound->music_volume(); }

// Needs a world with a music system, so has_music_system() must hold first. With no current
// speaker the result is a default Speaker.
MusicWorld::Speaker WorldMusic::music_speaker() {
    game::GameObject* object = world_.music->music_speaker();
    if (!object) return {};
    const game::MusicSystem::Speaker& s = world_.music->speaker(object);
    return {object, s.play_count, s.playing, s.queue, s.active_noise};
}

std::uint32_t WorldMusic::frame() const { return world_.frame; }

std::string_view WorldMusic::name(Object object) const {
    if (!object) return "-";
    return object_of(object)->name;
}

std::string_view WorldMusic::class_path(Object object) const {
    if (!object) return {};
    return object_of(object)->class_path;
}

std::vector<std::uint8_t> WorldMusic::contents(Object object) const {
    const game::GameObject* o = object_of(object);
    // The index is checked against the file's object list before it is used below. A null object,
    // one without a file and one past the list all read as empty.
    if (!o || !o->file || o->index >= o->file->objects.size()) return {};
    try {
        return o->file->object_data(o->file->objects[o->index]).contents;
    } catch (const std::exception& e) {
        // Comes before the report, so an exception rethrown here reaches the caller instead of
        // being recorded as a read error.
        qb::rethrow_out_of_memory(e);
        world_.data.read_error(qb::error_in_file(*o->file, o->name, e.what()));
        return {};
    }
}

namespace {

// The message after the name of the object's file, when it has one.
std::string in_file_of(MusicWorld::Object object, const std::string& message) {
    const game::GameObject* o = object_of(object);
    if (!o || !o->file) return message;
    return qb::error_in_file(*o->file, "", message);
}

}  // namespace

void WorldMusic::fault(Object object, const std::string& message) { world_.data.read_error(in_file_of(object, message)); }

void WorldMusic::warn(Object object, const std::string& message) { world_.data.warn(in_file_of(object, message)); }

MusicWorld::Object WorldMusic::container(Object noise) const { return world_.music->container(mutable_object(noise)); }

void WorldMusic::segment_almost_over(Object speaker) { world_.music->segment_almost_over(mutable_object(speaker)); }

void WorldMusic::segment_ended(Object speaker) { world_.music->segment_ended(mutable_object(speaker)); }

MusicWorldLink world_music_link() {
    // The shared pointer keeps the lambda copyable, which a captured unique_ptr would not, and
    // makes all copies of the link use one view.
    auto view = std::make_shared<std::unique_ptr<WorldMusic>>();
    return [view](game::World& world) -> MusicWorld* {
        // Worlds are told apart by address. Calls with worlds A, A, B build a view on the first
        // and third call, and the third destroys A's view, so pointers returned earlier must not
        // be kept.
        if (!*view || &(*view)->world() != &world) *view = std::make_unique<WorldMusic>(world);
        return view->get();
    };
}

}  // namespace audio
