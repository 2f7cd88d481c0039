#pragma once
// The particle renderer's persistent draw order: one element per drawable
// thing (a particle instance, a trail, a spark emitter's owner, an attack
// trailer, a postponed transparent mesh draw), each with a band and a rank,
// kept in one list that is sorted by band, then by rank plus depth, only
// when elements were added. Elements not drawn for 600 frames are forgotten
// by a sweep every 300 frames.
//
// A pass registers the elements it draws; the registered ones are the pass's
// frame map, each with its batches by (texture, additive). The batches and
// the pass's lists keep their storage from pass to pass, so a warm frame
// allocates nothing. Object numbers and counters (the ranks of particle
// instances) are never forgotten while their object lives, so ranks keep
// growing over a long run; the entries of destroyed objects go with the
// sweep, which keeps their storage flat.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "game/world/game_object.h"
#include "render/particles/particle_view.h"

namespace render {

struct ParticleBatch {
    unsigned texture = 0;
    bool additive = false;
    std::vector<ParticleVertex> vertices;
};

struct ParticleElement {
    const void* key = nullptr;
    std::int32_t band = 8;  // 6 or 8; lower bands are drawn first
    float rank = 0;
    float depth = 0;  // view-space depth at the last main pass that drew it
    const game::GameObject* object = nullptr;  // whose position stands for it
    std::uint32_t seen = 0;  // world frame of the last pass that registered it
    Vec3 position{};  // used without object (postponed draws)
    std::function<void()> callback;  // a postponed draw's; empty after it ran

    // The pass's batch map: the first `used` batches, ordered by texture,
    // then non-additive before additive. Later ones are spares.
    std::vector<ParticleBatch> batches;
    std::size_t used = 0;
    std::uint64_t pass = 0;  // the pass that last registered it

    // The vertices of the batch of that texture and kind in this pass.
    std::vector<ParticleVertex>& batch(unsigned texture, bool additive);
};

class ParticleOrder {
public:
    struct Stats {
        std::size_t elements = 0;
        std::size_t order = 0;
        std::size_t object_ranks = 0;
        std::size_t frame = 0;
    };

    // Starts a pass: its frame map is empty.
    void begin_pass();

    // A postponed draw: new ones get band 6 for a positive layer product, else
    // 8, and rank layer x 1000 + 1; object none, the position and a copy of
    // the callback.
    ParticleElement& postponed(const void* key, std::int64_t layer, std::uint32_t frame, const Vec3& position,
                               const std::function<void()>& callback);
    // A trail, a spark emitter's owner or an attack trailer: new ones get
    // band 8 and rank 1.
    ParticleElement& plain(const void* key, const game::GameObject* object, std::uint32_t frame);
    // A particle instance, ranked by its object's number and counter and
    // the definition's sort layer. An instance whose object changed is
    // ranked again as new.
    ParticleElement& instance(const void* key, const game::GameObject* object, std::int32_t layer,
                              std::uint32_t frame);

    // Stable sort by band, then rank + depth descending, when keys were added.
    void sort_if_dirty();
    // Each element of the pass takes the depth of its object's or its own position.
    void update_depths(const ParticleView& view);
    // At frames that are multiples of 300: forgets elements unseen for 600
    // frames and the ranks of destroyed objects.
    void sweep(std::uint32_t frame);

    // The pass's elements in draw order.
    template <class F>
    void for_each_in_pass(F&& f) {
        for (ParticleElement* e : order_)
            if (e->pass == pass_) f(*e);
    }
    bool pass_empty() const { return frame_.empty(); }
    const std::vector<ParticleElement*>& order() const { return order_; }
    const ParticleElement* find(const void* key) const;
    Stats stats() const;

private:
    ParticleElement& add(const void* key, std::int32_t band, float rank);
    void enter_pass(ParticleElement& e, std::uint32_t frame);
    void rank_instance(ParticleElement& e, const game::GameObject* object, std::int32_t layer);

    struct ObjectRank {
        std::int32_t number = 0;
        std::int32_t counter = 0;
    };

    std::map<const void*, ParticleElement> elements_;
    std::vector<ParticleElement*> order_;
    std::map<const game::GameObject*, ObjectRank> ranks_;
    std::int32_t next_number_ = 0;  // objects ranked so far
    bool dirty_ = false;
    std::uint64_t pass_ = 0;
    std::vector<ParticleElement*> frame_;    // the pass's elements
    std::vector<ParticleElement*> scratch_;  // the merge sort's
};

}  // namespace render
