// The stored particle definitions under the simulation's names: each field
// written by the test kit in its stored slot, read by the particle readers
// and found again under the name the particle step uses.
#include <gtest/gtest.h>

#include <functional>

#include "particle_fixture.h"

namespace {

using game::ModifierSettings;
using game::RendererSettings;
using particles_test::ParticleData;
using particles_test::ParticleScene;

// A renderer of the kind written with the stored fields set by `set`, read
// back through the particle system.
template <class Check>
void with_renderer(const std::string& kind, const std::function<void(qb::ParticleRendererDef&)>& set, Check check,
                   const std::array<bool, 8>& flags = {}, bool colour_ref = false) {
    // Builds the stored data from nothing for each call, so that a case sees only the one renderer
    // it describes. The path is write, load, read, convert, check, and a wrong slot on either side
    // shows up as a wrong value in `check`.
    ParticleData d;
    qb::ParticleRendererDef def;
    // The kind is set before `set` runs, so a case could still change it. It also names the stored
    // object, which is how the renderer is looked up again below.
    def.kind = kind;
    set(def);
    // The colour object is stored in every case but handed to the renderer only when `colour_ref`
    // is true, so the other cases keep the constant colour of their own definition.
    const auto colour = d.data().object("Tint", "Value\\RGBA").contents(testkit::color_value({0.5f, 0.25f, 1, 1}));
    const auto gen = d.generator({}, flags);
    d.renderer(kind, gen, def, true, colour_ref ? std::optional(colour) : std::nullopt);
    // The scene is built only after the last object was added to `d`, because it is made from that
    // finished data.
    ParticleScene s(d);
    // `read` is what came back from the stored bytes, not the `def` written above. Checking `def`
    // itself would pass even if nothing had been stored.
    const qb::ParticleRendererDef& read = s.ps().renderer(s.data_ref(kind));
    // The check gets the raw definition too, since some values, such as the width and height scale
    // of a quad, are checked there and not in the settings.
    check(s.ps().settings_of(read), read);
}

// The values differ between neighbouring fields, so two adjacent slots exchanged by the writer or
// reader give a wrong number here. The expected table below is the mapping from stored name to
// simulation name: `offset` arrives as `axis_length`, for instance, and `pivot_x` as `offset_x`.
TEST(ParticleSettings, QuadFieldsUnderTheirSimulationNames) {
    with_renderer(
        "BillboardedQuad",
        [](qb::ParticleRendererDef& d) {
            d.colour.constant = {0.1f, 0.2f, 0.3f, 0.4f};
            d.offset = 1.5f;
            d.alignment = 4;
            d.frame_layout = 2;
            d.quad_mode = 7;
            d.width_scale = 2.5f;
            d.height_scale = 3.5f;
            d.quad_option = 1;
            d.pivot_x = 0.25f;
            d.pivot_y = -0.75f;
            d.size_mode = 3;
            d.size_curve.constant = 4.5f;
            d.camera_offset = 6;
            d.near_limit = 0.3f;
            d.draw_order = 5;
            d.blend_mode = 2;
        },
        [](const RendererSettings& s, const qb::ParticleRendererDef& d) {
            // One table of floats serves integers, switches and floats alike. The integers used
            // are small enough for a float to hold exactly, so the equality test below loses
            // nothing by the conversion.
            const struct {
                const char* name;
                float got;
                float want;
            } rows[] = {
                {"axis length", s.axis_length, 1.5f},
                {"orientation mode", float(s.orientation_mode), 4},
                {"atlas mode", float(s.atlas_mode), 2},
                {"colour mode", float(s.colour_mode), 7},
                {"axis normalise", float(s.axis_normalise), 1},
                {"offset X", s.offset_x, 0.25f},
                {"offset Y", s.offset_y, -0.75f},
                {"fade mode", float(s.fade_mode), 3},
                {"size value", s.size_value->constant, 4.5f},
                {"near distance", s.near_distance, 0.3f},
                {"sort layer", float(s.sort_layer), 5},
                {"blend mode", float(s.blend_mode), 2},
                {"colour value", s.colour->constant[3], 0.4f},
                {"width scale", d.width_scale, 2.5f},
                {"height scale", d.height_scale, 3.5f},
            };
            // EXPECT and not ASSERT, so one run reports each row that differs, by its name.
            for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
            // These switches are not among the fields set above. The kind string decides between
            // quads and triangles; the triangle case further down checks the opposite choice.
            EXPECT_TRUE(s.quads);
            EXPECT_FALSE(s.triangles);
            EXPECT_TRUE(s.live);
        });
}

// The renderer's own colour is left as it was made and a reference to the stored "Tint" object is
// given. The settings must then expose two things: the reference, and the value found behind it.
TEST(ParticleSettings, TheColourValueReferenceIsTheOverrideKey) {
    with_renderer(
        "BillboardedQuad", [](qb::ParticleRendererDef&) {},
        [](const RendererSettings& s, const qb::ParticleRendererDef&) {
            // Fatal on failure, because the next line asks the reference for its object's info.
            ASSERT_TRUE(s.colour_ref);
            EXPECT_EQ(s.colour_ref.info().name, "Tint");
            // The green part of the colour stored in "Tint" by with_renderer, so the value was
            // taken through the reference.
            EXPECT_EQ(s.colour->constant[1], 0.25f);
        },
        {}, true);
}

// Three renderer kinds in one test, each with its own group of stored fields. The calls share
// nothing, as each builds its own data and scene.
TEST(ParticleSettings, TriangleRingAndStreamFields) {
    with_renderer(
        "FourFaceTriangle",
        [](qb::ParticleRendererDef& d) {
            // Bases run from 0 to 8 and ranges from 10 to 18, so the two arrays cannot be
            // confused. Checking the last element, 8 and 18, shows that the nine values were read
            // without a shift.
            for (int i = 0; i < 9; ++i) {
                d.corner_base[std::size_t(i)] = float(i);
                d.corner_range[std::size_t(i)] = float(10 + i);
            }
            // Only the fourth value, 2.0, is checked under a simulation name below. The first
            // three differ from it, so reading a neighbour would fail.
            d.triangle_params = {0.5f, 0.75f, 1.25f, 2.0f};
            d.triangle_modes = {3, 2};
        },
        [](const RendererSettings& s, const qb::ParticleRendererDef&) {
            EXPECT_TRUE(s.triangles);
            EXPECT_EQ((*s.corner_base)[8], 8.0f) << "corner base";
            EXPECT_EQ((*s.corner_variation)[8], 18.0f) << "corner variation";
            EXPECT_EQ(s.texture_scale, 2.0f) << "texture scale: the fourth triangle value";
            EXPECT_EQ(s.triangle_frame, 3) << "triangle frame: the first triangle mode";
            EXPECT_EQ(s.texture_plane, 2) << "texture plane: the second triangle mode";
        });
    with_renderer(
        "Ring",
        [](qb::ParticleRendererDef& d) {
            // Pure red and pure green: component 0 tells the inner colour and component 1 the
            // outer one, so an exchange of the two would give 0 where 1 is expected.
            d.ring_colours[0].constant = {1, 0, 0, 1};
            d.ring_colours[1].constant = {0, 1, 0, 1};
            // The orientation is the first of the four. The others hold different numbers so that
            // a read from the wrong place is seen.
            d.ring_modes = {2, 7, 8, 9};
            d.ring_scale = 3.5f;
            // The curves get the constants 1 to 4 in stored order, which is inner radius, outer
            // radius, inner height, outer height. Both radii come before both heights.
            for (int i = 0; i < 4; ++i) d.ring_curves[std::size_t(i)].constant = float(i + 1);
        },
        [](const RendererSettings& s, const qb::ParticleRendererDef&) {
            EXPECT_EQ(s.ring_orientation, 2) << "ring orientation: the first ring mode";
            EXPECT_EQ(s.texture_repeat, 3.5f) << "texture repeat: the ring scale";
            EXPECT_EQ(s.inner_radius->constant, 1.0f);
            EXPECT_EQ(s.outer_radius->constant, 2.0f);
            EXPECT_EQ(s.inner_height->constant, 3.0f);
            EXPECT_EQ(s.outer_height->constant, 4.0f);
            EXPECT_EQ(s.inner_colour->constant[0], 1.0f);
            EXPECT_EQ(s.outer_colour->constant[1], 1.0f);
        });
    with_renderer(
        "StreamParticleRenderer",
        [](qb::ParticleRendererDef& d) {
            // The texture mode comes first and the colour mode second. Together with the four
            // values below, stored as width factor, V scale, V speed and split gap, this pins the
            // order inside each array.
            d.stream_modes = {2, 4};
            d.stream_values = {1.5f, 2.5f, 3.5f, 4.5f};
            d.stream_flag = true;
        },
        [](const RendererSettings& s, const qb::ParticleRendererDef&) {
            EXPECT_EQ(s.stream_texture_mode, 2);
            EXPECT_EQ(s.stream_colour_mode, 4);
            EXPECT_EQ(s.width_factor, 1.5f);
            EXPECT_EQ(s.v_scale, 2.5f);
            EXPECT_EQ(s.v_speed, 3.5f);
            EXPECT_EQ(s.split_gap, 4.5f);
            EXPECT_TRUE(s.split);
        });
}

// The generator's flags are stored by index, and the rows say which index feeds which switch.
// Indexes without a row are not covered by this test.
TEST(ParticleSettings, GeneratorFlagsGiveTheSwitches) {
    const struct {
        int flag;
        // A pointer to member lets the loop read the switch that belongs to the row through
        // `s.*other.field`.
        bool RendererSettings::*field;
    } rows[] = {
        {0, &RendererSettings::space},
        {2, &RendererSettings::orientation_flag},
        {3, &RendererSettings::orient_triangles},
        {6, &RendererSettings::rotation_flag},
    };
    // One flag is raised per round and the four switches are compared each time. With flag 2
    // raised, `orientation_flag` must be true and the other three false, so a switch wired to a
    // second flag is caught as well.
    for (const auto& row : rows) {
        // Made anew in each round, so a flag from the round before cannot stay raised.
        std::array<bool, 8> flags{};
        flags[std::size_t(row.flag)] = true;
        with_renderer(
            "BillboardedQuad", [](qb::ParticleRendererDef&) {},
            [&](const RendererSettings& s, const qb::ParticleRendererDef&) {
                for (const auto& other : rows) EXPECT_EQ(s.*other.field, other.flag == row.flag) << row.flag;
            },
            flags);
    }
}

// A generator of one modifier written with `set`, read back.
void with_modifier(const std::string& name, const std::function<void(qb::ParticleModifierDef&)>& set,
                   const std::function<void(const ModifierSettings&)>& check) {
    // The counterpart of with_renderer for modifiers: the modifier is stored inside a generator,
    // the generator under a plain quad renderer, and the settings are reached through that
    // renderer.
    ParticleData d;
    qb::ParticleModifierDef m = particles_test::modifier(name);
    set(m);
    d.renderer("BillboardedQuad", d.generator({d.modifier(m)}));
    ParticleScene s(d);
    const RendererSettings& r = s.ps().settings_of(s.ps().renderer(s.data_ref("BillboardedQuad")));
    // Fatal, because element 0 is read next. An ASSERT leaves only the function it stands in, so
    // the calling test goes on with its next case.
    ASSERT_EQ(r.modifiers.size(), 1u) << name;
    check(r.modifiers[0]);
}

// Covers the fields spawners have in common, and the box spawner's own bounds and wrap switches at
// the end. The timing and size fields count from 1 to 6 so that each value and its variation can
// be told apart.
TEST(ParticleSettings, SpawnerHeadFields) {
    with_modifier(
        "RandomBoxSpawner",
        [](qb::ParticleModifierDef& m) {
            m.spawn_time = 1;
            m.spawn_time_variation = 2;
            m.life_span = 3;
            m.life_span_variation = 4;
            m.spawn_size = 5;
            m.spawn_size_variation = 6;
            m.spawning = true;
            m.head_flag = true;
            // The middle word is read as a switch, so it is 1, while its neighbours are counts and
            // get 7 and 9.
            m.head_values = {7, 1, 9};
            m.bounds_min = {-1, -2, -3};
            m.bounds_max = {1, 2, 3};
            // Only the middle axis wraps, so the check on index 1 would fail if the switches were
            // shifted by one.
            m.wrap = {false, true, false};
        },
        [](const ModifierSettings& s) {
            EXPECT_EQ(s.kind, game::ModifierKind::kRandomBoxSpawner);
            EXPECT_TRUE(s.spawner);
            EXPECT_EQ(s.SpawnTime, 1);
            EXPECT_EQ(s.SpawnTimeVariation, 2);
            EXPECT_EQ(s.LifeSpan, 3);
            EXPECT_EQ(s.LifeSpanVariation, 4);
            EXPECT_EQ(s.SpawnSize, 5);
            EXPECT_EQ(s.SpawnSizeVariation, 6);
            EXPECT_TRUE(s.emitting);
            EXPECT_TRUE(s.loop) << "loop: the head's flag";
            EXPECT_EQ(s.initial_bursts, 7) << "initial bursts: the head's first word";
            EXPECT_TRUE(s.sub_step) << "sub-step: the head's second word";
            EXPECT_EQ(s.extra_per_emission, 9) << "extra particles: the head's third word";
            EXPECT_EQ(s.box_min[2], -3);
            EXPECT_EQ(s.box_max[1], 2);
            EXPECT_TRUE(s.wrap[1]);
        });
}

TEST(ParticleSettings, FieldsOfEachClass) {
    // One row per modifier class, with a setter for the stored side and a check for the simulation
    // side. The class name picks the meaning of a shared field: `strength` is read as
    // `time_constant` for "Wind" and as `gravity` for "Gravity".
    struct Row {
        const char* name;
        std::function<void(qb::ParticleModifierDef&)> set;
        std::function<void(const ModifierSettings&)> check;
    };
    const Row rows[] = {
        {"ManualParticleSpawner", [](auto& m) { m.manual_flag = true; },
         [](const auto& s) { EXPECT_TRUE(s.keep_orientation); }},
        {"MeshSpawner",
         [](auto& m) {
             m.mesh_counts = {1, 3};
         },
         [](const auto& s) {
             EXPECT_EQ(s.all_vertices, 1) << "all vertices: the first count";
             EXPECT_EQ(s.vertex_order, 3) << "vertex order: the second count";
         }},
        {"BeamSpawner",
         [](auto& m) {
             // The two stored vectors are no points in space. The first packs the length, the
             // spacing and its variation, the second the radius, its variation and the length at
             // which spawning starts.
             m.beam_vector_a = {10, 2, 0.5f};
             m.beam_vector_b = {1, 0.25f, 3};
         },
         [](const auto& s) {
             EXPECT_EQ(s.beam_length, 10);
             EXPECT_EQ(s.spacing_base, 2);
             EXPECT_EQ(s.spacing_variation, 0.5f);
             EXPECT_EQ(s.radius_base, 1);
             EXPECT_EQ(s.radius_variation, 0.25f);
             EXPECT_EQ(s.initial_spawn_length, 3);
         }},
        {"LighteningSpawner",
         [](auto& m) {
             m.lightning_pair = {0.3f, 7};
             m.lightning_flags = {true, false};
         },
         [](const auto& s) {
             EXPECT_EQ(s.bolt_jitter, 0.3f);
             EXPECT_EQ(s.minimum_segment, 7);
             EXPECT_TRUE(s.taper);
             EXPECT_FALSE(s.follow_targets);
         }},
        {"LighteningSpawner",
         [](auto& m) {
             // The same class again with the two flags the other way round. Since both rows check
             // both switches, neither an exchange nor a constant answer can pass.
             m.lightning_flags = {false, true};
         },
         [](const auto& s) {
             EXPECT_FALSE(s.taper);
             EXPECT_TRUE(s.follow_targets);
         }},
        {"AutoExternalSpawner",
         [](auto& m) {
             m.external_counts = {3, 4};
             m.external_values = {0.5f, 2};
         },
         [](const auto& s) {
             EXPECT_EQ(s.every_nth, 3);
             EXPECT_EQ(s.one_in_n, 4);
             EXPECT_EQ(s.size_factor, 0.5f);
             EXPECT_EQ(s.life_factor, 2);
         }},
        {"Wind", [](auto& m) { m.strength = 1.5f; }, [](const auto& s) { EXPECT_EQ(s.time_constant, 1.5f); }},
        {"Gravity", [](auto& m) { m.strength = 2.5f; }, [](const auto& s) { EXPECT_EQ(s.gravity, 2.5f); }},
        {"Rotator",
         [](auto& m) {
             m.rotator_mode = 3;
             m.rotator_value = 0.5f;
             // The rotator's amount is a curve, so the settings hold it through a pointer; its
             // constant part is what is compared.
             m.curve.constant = 2;
         },
         [](const auto& s) {
             EXPECT_EQ(s.rotator_mode, 3);
             EXPECT_EQ(s.rotator_scale, 0.5f);
             EXPECT_EQ(s.value->constant, 2);
         }},
        {"MiscellaneousParticleFunctions", [](auto& m) { m.function_mode = 1; },
         [](const auto& s) { EXPECT_EQ(s.target, 1u); }},
        {"NewParticleModifier",
         [](auto& m) {
             // The first three switches are compared below, as random rotation, orientation mode
             // and velocity mode.
             m.switches = {1, 4, 5, 1};
             m.new_values = {0.75f, 9};
             m.new_flags = {true, false};
             m.new_range = {2, 0.5f};
         },
         [](const auto& s) {
             EXPECT_EQ(s.random_rotation, 1);
             EXPECT_EQ(s.orientation_mode, 4);
             EXPECT_EQ(s.velocity_mode, 5);
             EXPECT_EQ(s.speed, 0.75f);
             EXPECT_TRUE(s.inherit);
             EXPECT_FALSE(s.add);
             EXPECT_EQ(s.inherit_limit, 2);
             EXPECT_EQ(s.inherit_factor, 0.5f);
         }},
        {"NewParticleModifier",
         [](auto& m) {
             // The inverse of the row above for `inherit` and `add`, so that each switch is seen
             // both on and off.
             m.new_flags = {false, true};
         },
         [](const auto& s) {
             EXPECT_FALSE(s.inherit);
             EXPECT_TRUE(s.add);
         }},
        {"MomentumAndAcceleration",
         [](auto& m) {
             // The stored names do not match the use: `acceleration` becomes the velocity's
             // variation and `velocity_offset` its base. The three vectors hold 1 to 9 without
             // repeats, so one component is enough to tell which vector was read.
             m.momentum_factor = {1, 2, 3};
             m.acceleration = {4, 5, 6};
             m.velocity_offset = {7, 8, 9};
             m.momentum_mode = 3;
             m.momentum_values = {0.5f, 45};
         },
         [](const auto& s) {
             EXPECT_EQ(s.inherit_factors[2], 3);
             EXPECT_EQ(s.velocity_variation[0], 4);
             EXPECT_EQ(s.velocity_base[1], 8);
             EXPECT_EQ(s.momentum_mode, 3);
             EXPECT_EQ(s.momentum_strength, 0.5f);
             EXPECT_EQ(s.angle, 45);
         }},
        {"PushDownZModifier",
         [](auto& m) {
             m.push_down_value = 0.25f;
             m.push_down_mode = 4;
         },
         [](const auto& s) {
             EXPECT_EQ(s.push_speed, 0.25f);
             EXPECT_EQ(s.push_axis, 4u);
         }},
        {"OriginMagnet", [](auto&) {}, [](const auto& s) { EXPECT_EQ(s.kind, game::ModifierKind::kOriginMagnet); }},
        {"SpringSpawner", [](auto&) {},
         [](const auto& s) {
             // A spawner class without a kind of its own still counts as a spawner. A class that
             // is no spawner and is not handled, as in the row after this, gets `kNone`.
             EXPECT_EQ(s.kind, game::ModifierKind::kOtherSpawner);
             EXPECT_TRUE(s.spawner);
         }},
        {"Smoke", [](auto&) {}, [](const auto& s) { EXPECT_EQ(s.kind, game::ModifierKind::kNone); }},
    };
    for (const Row& row : rows) {
        // The checks of a row do not say which class they belong to, so the trace adds the name to
        // a failure message. It lasts for one turn of the loop.
        SCOPED_TRACE(row.name);
        with_modifier(row.name, row.set, row.check);
    }
}

TEST(ParticleSettings, PointStreamerValues) {
    // The streamer is no renderer or modifier, so it takes neither helper: it is read straight
    // from the data and converted by a free function.
    qb::PointStreamerDef def;
    // In stored order: interval, life, start and end width, start and end alpha, period. The drift
    // rate is a field of its own.
    def.values = {30, 1500, 0.5f, 3, 0.9f, 0.1f, 1000};
    def.drift_rate = 0.01f;
    ParticleData d;
    d.streamer(def);
    ParticleScene s(d);
    const qb::PointStreamerDef read = qb::read_point_streamer(s.w().data, s.data_ref("Streamer"));
    const game::StreamerSettings settings = game::streamer_settings(read);
    EXPECT_EQ(settings.interval, 30);
    EXPECT_EQ(settings.life, 1500);
    EXPECT_EQ(settings.start_width, 0.5f);
    EXPECT_EQ(settings.end_width, 3);
    EXPECT_EQ(settings.start_alpha, 0.9f);
    EXPECT_EQ(settings.end_alpha, 0.1f);
    EXPECT_EQ(settings.period, 1000);
    EXPECT_EQ(settings.drift, 0.01f);
}

}  // namespace
