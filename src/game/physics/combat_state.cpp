// The world's combat state: what attack records, collision testers and hits
// keep per world, made on first use.
#include "game/physics/combat_state.h"

#include <memory>
#include <string>

#include "game/world/world.h"
#include "vm/memory.h"

namespace game {

std::string AttackKey::text() const {
    std::string t = std::to_string(method) + std::to_string(owner);
    if (argument != 0) t += std::to_string(argument);
    if (slot >= 0) t += std::to_string(slot);
    return t;
}

std::uint32_t field_address(std::uint32_t record, std::uint32_t offset) {
    const std::uint64_t at = std::uint64_t(record) + offset;
    if (at > 0xFFFFFFFFull) throw vm::MemoryError("vm: bad address " + std::to_string(at));
    return std::uint32_t(at);
}

AttackState* attack_state(World& world, std::uint32_t record) {
    CombatState& s = combat(world);
    const auto it = s.attacks.find(record);
    return it == s.attacks.end() ? nullptr : &it->second;
}

CombatState& combat(World& world) {
    if (!world.combat) {
        world.combat = std::make_shared<CombatState>();
        // Combat keeps its state by script address: none of those blocks
        // may be given back and come back as another's.
        world.address_holders.push_back([state = std::weak_ptr<CombatState>(world.combat)](std::vector<std::uint32_t>& held) {
            const std::shared_ptr<CombatState> s = state.lock();
            if (!s) return;
            for (const auto& [id, t] : s->testers) {
                held.push_back(id);
                held.push_back(t.event_handle);
                held.push_back(t.results_handle);
            }
            for (const auto& [single, at] : s->singles) {
                held.push_back(single);
                held.push_back(at.first);
            }
            for (const auto& [property, id] : s->keys) held.push_back(id);
            for (const auto& [handle, buffer] : s->data_buffers) held.push_back(handle);
        });
        // An attack record's state goes with its block: a record made there
        // later is a new attack.
        world.address_forgetters.push_back([state = std::weak_ptr<CombatState>(world.combat)](std::uint32_t addr,
                                                                                            std::uint32_t len) {
            if (const std::shared_ptr<CombatState> s = state.lock())
                s->attacks.erase(s->attacks.lower_bound(addr), s->attacks.lower_bound(addr + len));
        });
    }
    return *world.combat;
}

const std::vector<GameObject*>& store_fighters(World& world) {
    CombatState& s = combat(world);
    for (; s.fighters_scanned < world.objects.size(); ++s.fighters_scanned) {
        GameObject& o = world.objects[s.fighters_scanned];
        if (o.has_fighter_stats) s.fighters.push_back(&o);
    }
    return s.fighters;
}

std::vector<std::uint8_t>& cdata_bytes(World& world, std::uint32_t id) { return combat(world).data_buffers[id]; }

}  // namespace game
