// The particle renderer's persistent order without GL: bands and ranks,
// the sort, the sweep every 300 frames, and storage that stays flat over a
// long run while ranks keep growing.
#include "render/particles/particle_order.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "particle_views.h"

namespace {

using render::ParticleElement;
using render::ParticleOrder;

std::vector<const void*> keys(const ParticleOrder& order) {
    std::vector<const void*> out;
    for (const ParticleElement* e : order.order()) out.push_back(e->key);
    return out;
}

TEST(ParticleOrder, BandsAndRanksOfNewElements) {
    ParticleOrder order;
    game::GameObject a, b;
    int k[8];
    order.begin_pass();
    const struct {
        const char* what;
        const ParticleElement* e;
        std::int32_t band;
        float rank;
    } cases[] = {
        {"postponed, layer product 3", &order.postponed(&k[0], 3, 1, {}, nullptr), 6, 3001},
        {"postponed, layer product 0", &order.postponed(&k[1], 0, 1, {}, nullptr), 8, 1},
        {"postponed, layer product -2", &order.postponed(&k[2], -2, 1, {}, nullptr), 8, -1999},
        {"trail, spark or trailer", &order.plain(&k[3], &a, 1), 8, 1},
        // Object a is the first ranked: number 0; its instances count 1, 2.
        {"a's first instance, layer 2", &order.instance(&k[4], &a, 2, 1), 6, 2000 + 0 + 1 + 1},
        {"a's second instance, layer 2", &order.instance(&k[5], &a, 2, 1), 6, 2000 + 0 + 2 + 1},
        // Object b is the second: number 1.
        {"b's instance, layer 0", &order.instance(&k[6], &b, 0, 1), 8, 1000 + 1 + 1},
        {"b's instance, layer 1", &order.instance(&k[7], &b, 1, 1), 6, 1000 + 1000 + 2 + 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e->band, c.band) << c.what;
        EXPECT_EQ(c.e->rank, c.rank) << c.what;
    }
    // Registered again, elements keep their band and rank.
    order.begin_pass();
    EXPECT_EQ(order.postponed(&k[0], -5, 2, {}, nullptr).band, 6);
    EXPECT_EQ(order.instance(&k[5], &a, 9, 2).rank, 2003.0f);
}

TEST(ParticleOrder, SortsByBandThenRankPlusDepth) {
    ParticleOrder order;
    game::GameObject a;
    int k[5];
    order.begin_pass();
    order.plain(&k[0], nullptr, 1);              // band 8, rank 1
    order.instance(&k[1], &a, 1, 1);             // band 6, rank 1002
    order.instance(&k[2], &a, 1, 1);             // band 6, rank 1003: drawn first of the two
    order.postponed(&k[3], 1, 1, {}, nullptr);   // band 6, rank 1001
    order.plain(&k[4], nullptr, 1);              // band 8, rank 1: keeps its place after k[0]
    order.sort_if_dirty();
    EXPECT_EQ(keys(order), (std::vector<const void*>{&k[2], &k[1], &k[3], &k[0], &k[4]}));
}

TEST(ParticleOrder, AnInstanceWhoseObjectChangesIsRankedAgainAtTheEnd) {
    ParticleOrder order;
    game::GameObject a, b;
    int k[3];
    order.begin_pass();
    order.instance(&k[0], &a, 0, 1);
    order.instance(&k[1], &a, 0, 1);
    order.instance(&k[2], &a, 0, 1);
    order.sort_if_dirty();
    EXPECT_EQ(keys(order), (std::vector<const void*>{&k[2], &k[1], &k[0]}));
    order.begin_pass();
    const ParticleElement& e = order.instance(&k[1], &b, 0, 2);
    EXPECT_EQ(e.rank, 1000 + 1 + 1);  // b: number 1, first instance
    EXPECT_EQ(keys(order), (std::vector<const void*>{&k[2], &k[0], &k[1]}));
}

TEST(ParticleOrder, SweepsAtMultiplesOf300) {
    ParticleOrder order;
    int drawn, forgotten;
    order.begin_pass();
    order.plain(&drawn, nullptr, 1);
    order.plain(&forgotten, nullptr, 1);
    int unowned;
    order.instance(&unowned, nullptr, 0, 1);  // an instance without object: its rank is kept by the sweep
    const struct {
        std::uint32_t frame;
        bool kept;
    } cases[] = {
        {600, true},   // 599 frames old
        {601, true},   // 600 old, but no sweep at this frame
        {899, true},
        {900, false},  // 899 old at a sweep
    };
    for (const auto& c : cases) {
        order.begin_pass();
        order.plain(&drawn, nullptr, c.frame);
        order.sweep(c.frame);
        EXPECT_EQ(order.find(&forgotten) != nullptr, c.kept) << "frame " << c.frame;
        EXPECT_NE(order.find(&drawn), nullptr);
        EXPECT_EQ(order.order().size(), c.kept ? 3u : 1u);
    }
}

TEST(ParticleOrder, StorageStaysFlatOver100000Frames) {
    // A hit every 10 frames makes an object with two particle instances (at
    // addresses that are freed and used again) and a spark element; the
    // object is destroyed 50 frames later. Objects are never freed, as in
    // the world's arena.
    ParticleOrder order;
    std::deque<game::GameObject> objects;
    struct Hit {
        game::GameObject* object;
        std::unique_ptr<int> instances[2];
        std::uint32_t until;
    };
    std::deque<Hit> hits;
    game::GameObject arena;
    int arena_instance;
    float last_rank = 0;
    std::size_t most_elements = 0, most_ranks = 0;
    for (std::uint32_t frame = 1; frame <= 100000; ++frame) {
        if (frame % 10 == 0) {
            game::GameObject& o = objects.emplace_back();
            hits.push_back({&o, {std::make_unique<int>(), std::make_unique<int>()}, frame + 50});
        }
        while (!hits.empty() && hits.front().until == frame) {
            hits.front().object->destroyed = frame;
            hits.pop_front();
        }
        order.begin_pass();
        order.instance(&arena_instance, &arena, 0, frame);
        for (const Hit& h : hits) {
            for (const auto& i : h.instances) last_rank = std::max(last_rank, order.instance(i.get(), h.object, 0, frame).rank);
            order.plain(h.object, h.object, frame);
        }
        order.sort_if_dirty();
        order.update_depths(particles_gl_test::view());
        order.sweep(frame);
        const ParticleOrder::Stats s = order.stats();
        most_elements = std::max(most_elements, s.elements);
        most_ranks = std::max(most_ranks, s.object_ranks);
        ASSERT_EQ(s.order, s.elements);
    }
    // Ranks keep growing (10,000 objects were numbered)...
    EXPECT_GT(last_rank, 9999.0f * 1000.0f);
    // ...while no more than about 900 frames' worth of hits is ever held.
    EXPECT_LT(most_elements, 300u);
    EXPECT_LT(most_ranks, 40u);
}

}  // namespace
