/*
 * Keeps drawables in an ordered list that outlives the pass, and marks which of them the current
 * pass uses. begin_pass comes first; then postponed, plain or instance registers each element and
 * batch hands out its vertex lists. sort_if_dirty orders the list, and update_depths refreshes the
 * depths that a later sort reads. elements_ owns the elements, while order_ and frame_ hold
 * pointers into it, which stay valid because std::map does not move its nodes.
 */
#include "render/particles/particle_order.h"

#include <algorithm>

namespace render {

// The reference names a slot, not a batch: a later call that inserts a batch may shift the
// contents or reallocate, so fill it before asking for another.
std::vector<ParticleVertex>& ParticleElement::batch(unsigned texture, bool additive) {
    auto before = [](unsigned t1, bool a1, unsigned t2, bool a2) { return t1 < t2 || (t1 == t2 && !a1 && a2); };
    std::size_t at = 0;
    while (at < used && before(batches[at].texture, batches[at].additive, texture, additive)) ++at;
    if (at < used && batches[at].texture == texture && batches[at].additive == additive) return batches[at].vertices;
    // A spare batch (its storage kept from an earlier pass) or a new one,
    // moved into its place.
    if (used == batches.size()) batches.emplace_back();
    ParticleBatch& spare = batches[used];
    spare.texture = texture;
    spare.additive = additive;
    spare.vertices.clear();
    // With textures 3 and 7 in use and 5 requested, at is 1 and the spare sits at 2; the rotation
    // yields 3, 5, 7.
    std::rotate(batches.begin() + std::ptrdiff_t(at), batches.begin() + std::ptrdiff_t(used),
                batches.begin() + std::ptrdiff_t(used) + 1);
    ++used;
    return batches[at].vertices;
}

void ParticleOrder::begin_pass() {
    // Raising the number makes every element stale at once. Elements start with pass 0, so a
    // registration before the first begin_pass would look like a repeat.
    ++pass_;
    frame_.clear();
}

ParticleElement& ParticleOrder::add(const void* key, std::int32_t band, float rank) {
    ParticleElement& e = elements_[key];
    e.key = key;
    e.band = band;
    e.rank = rank;
    order_.push_back(&e);
    dirty_ = true;
    return e;
}

void ParticleOrder::enter_pass(ParticleElement& e, std::uint32_t frame) {
    e.seen = frame;
    // A second registration in the same pass keeps the batches filled so far and does not enter
    // frame_ twice.
    if (e.pass == pass_) return;
    e.pass = pass_;
    e.used = 0;
    frame_.push_back(&e);
}

ParticleElement& ParticleOrder::postponed(const void* key, std::int64_t layer, std::uint32_t frame,
                                          const Vec3& position, const std::function<void()>& callback) {
    auto it = elements_.find(key);
    ParticleElement& e =
        it != elements_.end() ? it->second : add(key, layer > 0 ? 6 : 8, float(layer) * 1000.0f + 1.0f);
    e.object = nullptr;
    e.position = position;
    e.callback = callback;
    enter_pass(e, frame);
    return e;
}

ParticleElement& ParticleOrder::plain(const void* key, const game::GameObject* object, std::uint32_t frame) {
    auto it = elements_.find(key);
    ParticleElement& e = it != elements_.end() ? it->second : add(key, 8, 1.0f);
    e.object = object;
    enter_pass(e, frame);
    return e;
}

void ParticleOrder::rank_instance(ParticleElement& e, const game::GameObject* object, std::int32_t layer) {
    auto [it, first_seen] = ranks_.try_emplace(object);
    if (first_seen) it->second.number = next_number_++;
    const std::int32_t c = ++it->second.counter;
    e.band = layer >= 1 ? 6 : 8;
    // The first object has number 0: its first instance on layer 1 gets 1002, its second 1003, and
    // the next object's first 2002.
    e.rank = float(layer) * 1000.0f + float(it->second.number) * 1000.0f + float(c) + 1.0f;
    order_.push_back(&e);
    dirty_ = true;
}

ParticleElement& ParticleOrder::instance(const void* key, const game::GameObject* object, std::int32_t layer,
                                         std::uint32_t frame) {
    auto it = elements_.find(key);
    if (it == elements_.end()) {
        ParticleElement& e = elements_[key];
        e.key = key;
        rank_instance(e, object, layer);
        e.object = object;
        enter_pass(e, frame);
        return e;
    }
    ParticleElement& e = it->second;
    if (e.object != object) {
        // The key now stands for another object's instance (a freed instance's
        // address given to a new one): it goes to the end, ranked as new.
        std::erase(order_, &e);
        // The old entry had to leave order_ because rank_instance appends the element again. pass
        // is kept, so an element already in frame_ is not entered twice.
        e.band = 8;
        e.rank = 0;
        e.depth = 0;
        e.object = nullptr;
        e.seen = 0;
        e.position = {};
        e.callback = nullptr;
        rank_instance(e, object, layer);
    }
    e.object = object;
    enter_pass(e, frame);
    return e;
}

void ParticleOrder::sort_if_dirty() {
    // Changed depths do not set dirty_; they count at the next sort that an addition causes.
    if (!dirty_) return;
    dirty_ = false;
    // A bottom-up merge sort: stable, and its buffer is kept between sorts.
    auto before = [](const ParticleElement* a, const ParticleElement* b) {
        if (a->band != b->band) return a->band < b->band;
        return a->rank + a->depth > b->rank + b->depth;
    };
    const std::size_t n = order_.size();
    scratch_.resize(n);
    std::vector<ParticleElement*>* from = &order_;
    std::vector<ParticleElement*>* to = &scratch_;
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            std::merge((*from).begin() + std::ptrdiff_t(lo), (*from).begin() + std::ptrdiff_t(mid),
                       (*from).begin() + std::ptrdiff_t(mid), (*from).begin() + std::ptrdiff_t(hi),
                       (*to).begin() + std::ptrdiff_t(lo), before);
        }
        std::swap(from, to);
    }
    // Five elements take widths 1, 2 and 4, so the result ends in scratch_; swapping the vectors
    // brings it back without copying.
    if (from != &order_) order_.swap(scratch_);
}

void ParticleOrder::update_depths(const ParticleView& view) {
    for (ParticleElement* e : frame_) {
        if (e->object) {
            const qb::Transform t = e->object->world();
            e->depth = view.depth(pv::origin(t));
        } else {
            e->depth = view.depth(e->position);
        }
    }
}

void ParticleOrder::sweep(std::uint32_t frame) {
    if (frame % 300 != 0) return;
    // order_ goes first, as its test reads elements that the next line frees. An element last seen
    // at frame 550 is 350 old at 900 and goes at 1200.
    std::erase_if(order_, [&](const ParticleElement* e) { return frame - e->seen >= 600; });
    std::erase_if(elements_, [&](const auto& kv) { return frame - kv.second.seen >= 600; });
    // A destroyed object is never stepped again, so its instances are never
    // ranked again; numbers already given keep counting up from the rest.
    std::erase_if(ranks_, [](const auto& kv) { return kv.first && kv.first->destroyed != 0; });
}

const ParticleElement* ParticleOrder::find(const void* key) const {
    const auto it = elements_.find(key);
    return it == elements_.end() ? nullptr : &it->second;
}

ParticleOrder::Stats ParticleOrder::stats() const { return {elements_.size(), order_.size(), ranks_.size(), frame_.size()}; }

}  // namespace render
