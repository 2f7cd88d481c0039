#pragma once
// Data and script values for tests of the script natives: stored value
// objects (the two-chunk contents whose second chunk is the payload), and
// the value forms natives work on in script memory: text slots, named
// handles, events, GUIDs, GUID pools and arrays.
//
//   testkit::SampleData d;
//   auto r = d.actor("R");
//   testkit::add_value(d, "Lives", "Value\\INT", testkit::int_payload(3), r);
//
//   testkit::ScriptValues v(world);
//   std::uint32_t slot = v.text("aXa");        // a CText slot holding "aXa"
//   std::uint32_t a = v.array({1, 2, 3});      // a reference array value
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/game_builders.h"

namespace game {
class World;
}

namespace testkit {

// A value object's contents: an empty first chunk, then the payload chunk.
Bytes value_contents(qb::ByteView payload);
Bytes int_payload(std::uint32_t v);
Bytes float_payload(float v);
// A stored text: its length, its bytes, then `nuls` NUL bytes counted in.
Bytes string_payload(std::string_view text, std::uint32_t nuls = 0);
SampleData::Object add_value(SampleData& d, std::string_view name, std::string_view class_path,
                             qb::ByteView payload, SampleData::Object parent);

using Guid16 = std::array<std::uint8_t, 16>;

// Values in a world's script memory, each in a fresh zero-filled block.
class ScriptValues {
public:
    explicit ScriptValues(game::World& world) : world_(world) {}

    std::uint32_t block(std::uint32_t bytes);
    std::uint32_t word(std::uint32_t address) const;
    void set_word(std::uint32_t address, std::uint32_t v);

    // A slot (CText or named handle) holding the interned text; "" holds 0
    // unless `intern_empty`.
    std::uint32_t text(const std::string& s, bool intern_empty = false);
    std::string text_of(std::uint32_t slot) const;
    // A "CGenericEvent" instance named `name` ("" leaves the handle 0).
    std::uint32_t event(const std::string& name);
    std::uint32_t guid(const Guid16& g);
    Guid16 guid_at(std::uint32_t address) const;
    std::uint32_t pool(const std::vector<Guid16>& guids);
    std::vector<Guid16> pool_guids(std::uint32_t pool) const;
    // An array value {data, length, capacity} holding the elements.
    std::uint32_t array(const std::vector<std::uint32_t>& elements = {});
    std::vector<std::uint32_t> elements(std::uint32_t array) const;

private:
    game::World& world_;
};

// A GUID whose bytes are all b.
Guid16 guid_of(std::uint8_t b);

}  // namespace testkit

namespace testkit {

// A headless scene of scripted actors, one objects file: the registry's
// native interface, a root "Scene" whose ticker counts its pulses in the
// named value "Pulses" and keeps a text primitive of "Screen", `workers`
// actors whose behaviors between them call every native family each pulse,
// an environment creature "Arena" run by a version-1 executor property, and
// the fighter description "Runner Description" of the fighter "Runner"
// (class "PRunner": runs while up is held, stands otherwise), a root of its
// own for a fighter factory to make.
struct ScriptScene {
    std::size_t workers = 300;
};
Bytes script_scene(const ScriptScene& shape = {});

}  // namespace testkit
