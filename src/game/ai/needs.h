#pragma once
// Creature needs: what a computer fighter wants near it (power-ups,
// carryables, objectives, enemies), rated from the need's weights, the
// pilot's stats and the need's rules, once per clock time per creature.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace game {

class World;
struct GameObject;

struct NeedWeights {
    std::array<float, 5> weight{};
};

class NeedSystem {
public:
    // Desire flags; every bit set combines the rules.
    static constexpr unsigned kPowerup = 2;
    static constexpr unsigned kEnemy = 4;
    static constexpr unsigned kObjective = 8;
    static constexpr unsigned kAll = ~0u;

    struct Need {
        GameObject* property = nullptr;  // the need property object
        GameObject* source = nullptr;    // the actor it hangs on
        NeedWeights weights;
    };

    struct Known {
        std::uint32_t stamp = 0xffffffffu;
        std::vector<Need> needs;  // in evaluation order
        GameObject* greatest = nullptr;
        float greatest_desire = 0.0f;
    };

    explicit NeedSystem(World& w) : world(&w) {}

    Known& update(GameObject* creature);
    float desire(const Need& need, unsigned flags, GameObject* creature);
    GameObject* find_powerup(GameObject* creature, float& level);
    // The weights of a need property, read from its data on first use.
    const NeedWeights& weights_of(GameObject* property);

    World* world;
    std::map<GameObject*, NeedWeights> weights;
    std::map<GameObject*, Known> known;

private:
    GameObject* test_sphere();
    void dump(GameObject* creature);

    GameObject* sphere_ = nullptr;  // "NeedTestSphere", kept so the store is not searched each update
};

// Reads five weights from a need's data: the third chunk, when it has id 1,
// holds them in the order 0, 2, 3, 4, 1. Zero on any fault.
NeedWeights read_need_weights(World& world, const GameObject& property);

}  // namespace game
