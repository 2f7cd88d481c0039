// Giving script blocks back. A block whose owner is done with it (a dead
// brain's instance blocks, a destroyed object's handle block) goes back to
// script memory only once nothing names an address inside it: no word of
// live script data (scripts keep addresses anywhere in their blocks, at any
// offset) and no holder on the host side. So a script that kept an address
// never sees a later block there, and a kept handle never names a later
// object. A destroyed object's block waits a while first, so that what the
// layers above keep for it by handle is let go before the number can come
// back.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "game/world/brain.h"
#include "game/world/impulses.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game {

namespace {

// Frames a destroyed object's handle stays unreusable whatever names it.
constexpr std::uint32_t kHandleQuarantine = 64;
// The fewest waiting blocks for which a pass is worth its scan.
constexpr std::size_t kPassSize = 64;
// A pass reads all live script data, so it waits for a share of it to be
// waiting as well: a crowd's stacks make the scan long, and each pass then
// gives back as much more.
constexpr std::size_t kScanPerWaitingByte = 64;

}  // namespace

void World::retire_block(std::uint32_t addr, std::uint32_t len) {
    if (addr == 0 || len == 0) return;
    retired_blocks_.push_back({addr, len, nullptr});
}

void World::reclaim_if_due() {
    std::size_t due = retired_blocks_.size();
    for (const auto& [o, frame_destroyed] : destroyed_handles_)
        if (frame - frame_destroyed >= kHandleQuarantine) ++due;
    const std::size_t scan_share = memory.in_use() / (kScanPerWaitingByte * vm::kInstanceBlockSize);
    if (due >= std::max({kPassSize, 2 * retired_held_, scan_share})) reclaim_blocks();
}

void World::reclaim_blocks() {
    // Objects made from data rows keep their blocks: a destroyed data object
    // is still found by its row, and copied, block and all.
    std::unordered_set<const GameObject*> rows;
    for (const auto& [row, o] : by_source) rows.insert(o);
    std::erase_if(destroyed_handles_, [&](const std::pair<GameObject*, std::uint32_t>& d) {
        GameObject* o = d.first;
        if (frame - d.second < kHandleQuarantine) return false;
        if (o->destroyed && o->handle != 0 && o->handle != lost_handle && !rows.count(o) &&
            !by_handle.contains(o->handle))
            retired_blocks_.push_back({o->handle, vm::kInstanceBlockSize, o});
        return true;
    });
    if (retired_blocks_.empty()) {
        drop_dead_brains();
        return;
    }

    std::vector<RetiredBlock>& blocks = retired_blocks_;
    std::sort(blocks.begin(), blocks.end(), [](const RetiredBlock& a, const RetiredBlock& b) { return a.addr < b.addr; });
    // A block retired twice is one block.
    blocks.erase(std::unique(blocks.begin(), blocks.end(),
                             [](const RetiredBlock& a, const RetiredBlock& b) { return a.addr == b.addr; }),
                 blocks.end());
    std::vector<char> named(blocks.size(), 0);
    const std::uint32_t low = blocks.front().addr;
    const std::uint64_t high = std::uint64_t(blocks.back().addr) + blocks.back().len;
    auto mark = [&](std::uint32_t v) {
        if (v < low || v >= high) return;
        auto it = std::upper_bound(blocks.begin(), blocks.end(), v,
                                   [](std::uint32_t x, const RetiredBlock& b) { return x < b.addr; });
        if (it == blocks.begin()) return;
        --it;
        if (v - it->addr < it->len) named[std::size_t(it - blocks.begin())] = 1;
    };

    // What the host keeps by script address.
    std::vector<std::uint32_t> held(doomed.begin(), doomed.end());
    held.insert(held.end(), closed_instances.begin(), closed_instances.end());
    held.insert(held.end(), delta_creatures.begin(), delta_creatures.end());
    held.push_back(std::uint32_t(vcr_controls));
    if (impulses) held.push_back(impulses->object_handle());
    for (const TemporalSet& set : temporal_sets)
        for (const Temporal& job : set.jobs) held.push_back(job.handle);
    for (const auto& [block, o] : orientations) held.push_back(block);
    for (const auto& [event, list] : generic_event_lists) {
        held.push_back(event);
        held.insert(held.end(), list.begin(), list.end());
    }
    for (const GameObject& o : objects)
        if (!o.destroyed) held.insert(held.end(), o.opponents.begin(), o.opponents.end());
    // A link still names its fighter while some fighter may yet read it
    // into its list: a live one, or a destroyed row that a copy reads
    // first. A fighter reads the links from its own one (at linked_since - 1;
    // a copy has none and reads from linked_since) and past those it has
    // read. Links every such fighter has read name nobody.
    std::size_t first_unread = fighter_links_.size();
    for (const GameObject& o : objects)
        if (o.fighter_linked && (!o.destroyed || rows.count(&o))) {
            const std::uint32_t own = o.linked_since == 0 ? 0 : o.linked_since - 1;
            first_unread = std::min<std::size_t>(first_unread, std::max(o.opponents_seen, own));
        }
    for (std::size_t at = first_unread; at < fighter_links_.size(); ++at) held.push_back(fighter_links_[at].handle);
    for (const auto& b : brains) {
        if (b->instance.stop) continue;
        held.push_back(b->instance.object);
        for (const auto& [k, v] : b->reference_cache) held.push_back(v);
    }
    for (const auto& hook : address_holders)
        if (hook) hook(held);
    for (std::uint32_t v : held) mark(v);

    // Every word of script data, at every byte offset; blocks in the free
    // lists and the retired blocks themselves hold nothing live.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> skip = memory.free_blocks();
    for (const RetiredBlock& b : blocks) skip.emplace_back(b.addr, b.len);
    std::sort(skip.begin(), skip.end());
    const std::uint8_t* base = memory.base();
    const std::uint32_t top = memory.top();
    std::uint32_t at = 16;
    auto scan_words = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t a = from; a + 4 <= to; ++a) {
            std::uint32_t v;
            std::memcpy(&v, base + a, 4);
            if (v >= low && v < high) mark(v);
        }
    };
    // Most of what the scan reads is zero (the untouched depths of every
    // executor's stack), and a word made of zero bytes names nothing (low is
    // never 0): only the words that overlap a non-zero 8-byte stretch are
    // read one by one. A word read twice is marked twice, which is harmless.
    auto scan = [&](std::uint32_t from, std::uint32_t to) {
        if (to < from + 4) return;
        for (std::uint64_t w = from & ~std::uint64_t(7); w < to; w += 8) {
            if (w >= from && w + 8 <= to) {
                std::uint64_t bytes;
                std::memcpy(&bytes, base + w, 8);
                if (bytes == 0) continue;
            }
            const std::uint64_t first = std::max<std::uint64_t>(from, w >= 3 ? w - 3 : 0);
            const std::uint64_t end = std::min<std::uint64_t>(to, w + 8 + 3);
            scan_words(std::uint32_t(first), std::uint32_t(end));
        }
    };
    // Words that run from live data into a skipped block are read too: the
    // scan reads to the end of each live stretch plus three bytes.
    for (const auto& [addr, len] : skip) {
        if (addr > at) scan(at, std::min<std::uint32_t>(top, addr + 3));
        at = std::max<std::uint32_t>(at, addr + len);
    }
    if (at < top) scan(at, top);

    std::vector<RetiredBlock> kept;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const RetiredBlock& b = blocks[i];
        if (named[i]) {
            kept.push_back(b);
            continue;
        }
        if (b.object) {
            if (lost_handle == 0) lost_handle = memory.alloc(vm::kInstanceBlockSize, 8);
            b.object->handle = lost_handle;
            b.object->world_slot = lost_handle + 112;
            b.object->local_slot = lost_handle + 128;
        }
        for (std::uint32_t k = 0; k < std::max<std::uint32_t>(1, b.len / vm::kInstanceBlockSize); ++k)
            instances.erase(b.addr + k * vm::kInstanceBlockSize);
        if (const auto it = interfaces.find(b.addr); it != interfaces.end()) {
            interface_ids.erase({it->second.brain, it->second.global_id});
            interfaces.erase(it);
        }
        for (const auto& forget : address_forgetters)
            if (forget) forget(b.addr, b.len);
        memory.release(b.addr, b.len);
    }
    retired_held_ = kept.size();
    retired_blocks_ = std::move(kept);
    drop_dead_brains();
}

namespace {

// What a hook list names in place of a brain that has gone: stopped, with
// no executor, so that it answers every call and test as a dead brain did
// (nothing runs, the entry stays where it was). One for every world: it
// never changes.
Brain& gone_brain() {
    struct Gone {
        Brain brain;
        Gone() { brain.instance.stop = true; }
    };
    static Gone gone;
    return gone.brain;
}

}  // namespace

void World::drop_dead_brains() {
    // A started brain that the job registry has not taken in yet still gets
    // its job (and perhaps a new set of jobs) there: it waits for that.
    std::unordered_set<const Brain*> dead;
    for (std::size_t i = 0; i < brains.size() && i < brains_seen_; ++i) {
        const Brain& b = *brains[i];
        if (b.blocks_released && (!b.object || b.object->destroyed) && (b.registered || !b.started))
            dead.insert(&b);
    }
    if (dead.empty()) return;

    // What reads more of a brain than whether it runs keeps it: an
    // interface handle (its owner), a job (its object's clock), and
    // whatever the layers above name.
    std::vector<const Brain*> held;
    for (const auto& [handle, i] : interfaces) held.push_back(i.brain);
    for (const TemporalSet& set : temporal_sets)
        for (const Temporal& job : set.jobs) held.push_back(job.brain);
    for (const auto& hook : brain_holders)
        if (hook) hook(held);
    for (const Brain* b : held) dead.erase(b);
    if (dead.empty()) return;

    // A brain list (interfaces, interface names) still reaches a dead brain
    // through a live object: a session's modifiers and properties, a live
    // object's owner, or an owner chain that ends in a live creature. Such a
    // brain stays, so that the list answers as before.
    std::unordered_set<const GameObject*> listed;
    for (const GameObject& o : objects)
        if (!o.destroyed)
            for (const GameObject* p : {o.assigned_owner, o.data_owner, o.owner})
                if (p) listed.insert(p);
    auto list_session = [&](const SessionState* s) {
        if (!s) return;
        listed.insert(s->root);
        listed.insert(s->modifiers.begin(), s->modifiers.end());
        for (const auto& [o, node] : s->nodes) {
            listed.insert(o);
            if (!node) continue;
            listed.insert(node->modifier);
            listed.insert(node->properties.begin(), node->properties.end());
        }
        for (const auto& slot : s->slots)
            if (slot) listed.insert(slot->modifiers.begin(), slot->modifiers.end());
    };
    for (const auto& s : sessions) list_session(s.get());
    list_session(current_session.get());
    std::erase_if(dead, [&](const Brain* b) {
        if (listed.count(b->object)) return true;
        std::size_t n = 0;
        for (const GameObject* up = b->object ? b->object->owner : nullptr; up && n <= objects.size(); up = up->owner, ++n)
            if (!up->destroyed) return true;
        return false;
    });
    if (dead.empty()) return;

    // Hook lists only ask whether their brain runs, and call it: a dead
    // brain answers as the stopped gone_brain() does, so their entries name that one.
    Brain* const gone = &gone_brain();
    auto swap = [&](Brain* b) { return b && dead.count(b) ? gone : b; };
    auto swap_all = [&](std::vector<BrainHandler>& handlers) {
        for (BrainHandler& h : handlers) h.first = swap(h.first);
    };
    for (auto& [o, handlers] : event_handlers) swap_all(handlers);
    swap_all(render_handlers);
    swap_all(delta_handlers);
    for (GameObject& o : objects)
        if (o.has_creature_part()) swap_all(o.creature_mut().state_hooks);
    auto swap_session = [&](SessionState* s) {
        if (!s) return;
        for (auto& [o, node] : s->nodes) {
            if (!node) continue;
            for (ScriptHook* h : {&node->begin_hook, &node->update_hook, &node->set_as_master_hook,
                                  &node->ui_manager_activate_hook, &node->ui_manager_complete_hook,
                                  &node->state_changed_hook, &node->end_hook})
                h->brain = swap(h->brain);
        }
        for (ScriptHook& h : s->slot_connect_hooks) h.brain = swap(h.brain);
        for (ScriptHook& h : s->slot_disconnect_hooks) h.brain = swap(h.brain);
    };
    for (const auto& s : sessions) swap_session(s.get());
    swap_session(current_session.get());
    swap_session(begun_session.lock().get());
    swap_brains_in_physics(*this, swap);

    // A fighter record's brains are read only while the fighter is set up.
    for (FighterRecord& r : fighter_records) {
        if (dead.count(r.brain)) r.brain = nullptr;
        if (dead.count(r.stats)) r.stats = nullptr;
    }
    // A destroyed object's first brain reads as none once it is gone, as a
    // stopped brain with no stack did: nothing runs either.
    for (GameObject& o : objects)
        if (o.brain && dead.count(o.brain)) o.brain = nullptr;
    auto is_dead = [&](const Brain* b) { return dead.count(b) != 0; };
    std::erase_if(unregistered_, is_dead);
    std::erase_if(pending_brains, is_dead);
    std::erase_if(dead_brains, is_dead);
    for (const Brain* b : dead) {
        brain_by_executor.erase(b->executor.get());
        if (b->executor) b->executor->host_record = nullptr;
        const auto it = brains_by_object_.find(b->object);
        if (it == brains_by_object_.end()) continue;
        std::erase(it->second, b);
        if (it->second.empty()) brains_by_object_.erase(it);
    }
    // The counts of `brains` already taken in by the indices lose the
    // dropped brains among them.
    std::size_t indexed_before = 0;
    for (std::size_t i = 0; i < brains.size(); ++i)
        if (i < brains_indexed_ && dead.count(brains[i].get())) ++indexed_before;
    brains_seen_ -= dead.size();  // every one lay before brains_seen_
    brains_indexed_ -= indexed_before;
    std::erase_if(brains, [&](const std::unique_ptr<Brain>& b) { return dead.count(b.get()) != 0; });
}

}  // namespace game
