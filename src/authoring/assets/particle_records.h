#pragma once
// Encoders of the particle layouts that the particle definitions reader
// takes and the sample game stores: renderer objects, generators, spawners
// and modifiers, and point streamers. Each encodes the definition it must
// read back as, in the stored layout of the given version, so that the
// fields a version does not store keep their defaults when read:
//
//   qb::ParticleModifierDef box;
//   box.name = "RandomBoxSpawner";
//   b.add("Puffs", "ParticleModifier\\RandomBoxSpawner").contents(authoring::modifier_contents(box, 4, 3));
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "assets/particles.h"
#include "authoring/objects_builder.h"

namespace authoring {

// Contents of a renderer object of the definition's kind: the common head
// (version head; the draw order from 4), the blend chunk (id blend; its value
// only for id 2; none at all when absent) and, when own is given, the kind's
// chunk of that version. Colours and curves are stored inline as constants.
Bytes renderer_contents(const qb::ParticleRendererDef& d, std::uint8_t head = 4,
                        std::optional<std::uint8_t> blend = 2, std::optional<std::uint8_t> own = std::nullopt);

// Contents of a generator object: its stored flags in a chunk of the version.
Bytes generator_contents(const std::array<bool, 8>& flags, std::uint8_t version = 4);

// The common head chunk of spawners and modifiers, of the given version.
Bytes modifier_head(const qb::ParticleModifierDef& m, std::uint8_t version = 4);
// The class's own chunk (by the definition's name) of the given version.
Bytes modifier_chunk(const qb::ParticleModifierDef& m, std::uint8_t version);
// Contents of a spawner or modifier: the head and, when own is given, the
// class's chunk of that version.
Bytes modifier_contents(const qb::ParticleModifierDef& m, std::uint8_t head = 4,
                        std::optional<std::uint8_t> own = std::nullopt);

// Contents of a point streamer: a first chunk and, when version is given, the
// chunk of the values.
Bytes point_streamer_contents(const qb::PointStreamerDef& d, std::optional<std::uint8_t> version);

}  // namespace authoring
