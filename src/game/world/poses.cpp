// Fighter poses from their animation state, written into the skeleton on
// demand, and sequence managers that animate their parent's tree directly.
#include <algorithm>
#include <vector>

#include "game/world/world.h"

namespace game {

namespace {

// An unset sequence such as -1 fails here before the cast could turn it into a huge index.
bool valid(const qb::AnimBank& bank, int sequence) {
    return sequence >= 0 && std::size_t(sequence) < bank.sequences.size();
}

// The rigid inverse: transposed rotation, translation -t x R^T.
qb::Transform inverse(const qb::Transform& p) {
    // The rows of m are the rotation and m[9] to m[11] the translation. The transpose undoes the
    // rotation only while the rows are orthonormal; a scale in them would not be undone.
    const auto& m = p.m;
    qb::Transform out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.m[3 * i + j] = m[3 * j + i];
    for (int j = 0; j < 3; ++j)
        out.m[9 + j] = -(m[9] * m[3 * j] + m[10] * m[3 * j + 1] + m[11] * m[3 * j + 2]);
    return out;
}

// "a then b": the placement that applies a first.
qb::Transform then(const qb::Transform& a, const qb::Transform& b) { return b.then(a); }

// True when at least one stream of the sequence drives the channel. pose_skeleton asks this to
// decide who owns an object that a sequence manager also moves.
bool animates(const qb::AnimSequence& sequence, std::size_t channel) {
    for (const auto& s : sequence.streams)
        if (s.channel == channel) return true;
    return false;
}

constexpr std::array<float, 9> kIdentityRows{1, 0, 0, 0, 1, 0, 0, 0, 1};

}  // namespace

// Records in pose_source what the pose is to be made from, then walks the actors below the fighter
// and writes the local placement of those that follow a channel. The pose itself is made by
// pose_of at the first such object, so a skeleton without one leaves it pending. With no bank, or
// no valid sequence, the earlier pose and placements stay.
void World::pose_skeleton(GameObject& f) {
    const qb::AnimBank* bank = f.anim_bank;
    if (!bank) return;
    PoseSource source;
    source.bank = bank;
    bool captured_prelude = false;
    if (f.anim_blending && valid(*bank, f.blend_from_sequence) && valid(*bank, f.blend_to_sequence)) {
        source.blending = true;
        source.from = f.blend_from_sequence;
        source.from_time = f.blend_from_time;
        source.sequence = f.blend_to_sequence;
        source.time = f.blend_to_time;
        // During a blend anim_time is the weight between the two sequences, not a time within
        // either; their times are blend_from_time and blend_to_time.
        source.weight = std::clamp(f.anim_time, 0.0f, 1.0f);
    } else {
        // An invalid sequence (blending or not) never indexes the bank.
        if (!valid(*bank, f.anim_sequence)) return;
        source.sequence = f.anim_sequence;
        // In a prelude anim_time is the weight of the blend out of the captured pose, so the
        // sequence's own time comes from anim_prelude_time.
        source.time = f.anim_prelude ? f.anim_prelude_time : f.anim_time;
        captured_prelude = f.anim_prelude && !f.creature().prelude_pose.empty();
    }
    f.creature_mut().pose_source = source;
    if (captured_prelude) {
        // Made at once: the captured pose it blends from may change before
        // the pose is read.
        pose_of(f);
        // pose_of has cleared the pending source by now, so its later calls return this blended
        // pose instead of making the plain one again.
        f.pose = qb::blend_poses(f.creature().prelude_pose, f.pose, std::clamp(f.anim_time, 0.0f, 1.0f));
    }
    const std::size_t channels = bank->channels.size();  // the length of every pose of the bank

    // While blending, the sequence blended to decides which manager-driven objects the fighter's
    // pose takes back.
    const int deciding = f.anim_blending ? f.blend_to_sequence : f.anim_sequence;
    const qb::AnimSequence* decider = valid(*bank, deciding) ? &bank->sequences[std::size_t(deciding)] : nullptr;
    // The placement in the skeleton of every object visited that has
    // children, made only when an object below it follows the pose: in most
    // skeletons few objects or none do, and the rest is never read.
    constexpr std::uint32_t kFighter = ~0u;
    struct Model {
        const GameObject* node;
        std::uint32_t parent;  // the entry of the parent's model, kFighter at the top
        bool made;
        qb::Transform placed;
    };
    struct Visit {
        GameObject* node;
        std::uint32_t parent;
    };
    // Kept from call to call, as every fighter is posed several times a
    // step; posing calls nothing that could pose again inside it.
    thread_local std::vector<Visit> stack;
    thread_local std::vector<Model> models;
    thread_local std::vector<std::uint32_t> unmade;
    // Climbs from the entry to the nearest ancestor already made, then places the collected
    // entries from the top down, as each needs its parent's result. For unmade A over B over C,
    // the list holds C, B, A and is worked through as A, B, C.
    const auto model_of = [&](std::uint32_t entry) {
        if (entry == kFighter) return qb::Transform{};
        unmade.clear();
        for (std::uint32_t e = entry; e != kFighter && !models[e].made; e = models[e].parent) unmade.push_back(e);
        for (auto it = unmade.rbegin(); it != unmade.rend(); ++it) {
            Model& m = models[*it];
            m.placed = then(m.node->local, m.parent == kFighter ? qb::Transform{} : models[m.parent].placed);
            m.made = true;
        }
        return models[entry].placed;
    };
    stack.clear();
    models.clear();
    // Pushed in reverse so that the stack gives the children back in list order. Parents are
    // visited before their children, which the placements below rely on.
    for (auto it = f.children.rbegin(); it != f.children.rend(); ++it) stack.push_back({*it, kFighter});
    const std::size_t bound = objects.size();  // posing makes no objects
    // The count ends the walk even if the child lists formed a loop.
    for (std::size_t n = 0; !stack.empty() && n <= bound; ++n) {
        const Visit v = stack.back();
        stack.pop_back();
        GameObject& c = *v.node;
        // The whole subtree below an object that is no actor is passed over with it.
        if (!c.is_actor) continue;
        // -2 means the name has not been looked up yet and -1 that the bank has no such channel,
        // so the search by name is done once per object.
        if (c.anim_channel == -2) {
            const std::uint32_t k = bank->channel(c.name);
            c.anim_channel = k == 0xFFFFFFFFu ? -1 : std::int32_t(k);
        }
        const std::int32_t k = c.anim_channel;
        bool follows = k >= 0 && std::size_t(k) < channels;
        // An object bound to a sequence manager keeps the manager's placement unless the deciding
        // sequence has a stream for its channel.
        if (follows && c.manager_driven) follows = decider && animates(*decider, std::size_t(k));
        if (follows) {
            const qb::Transform& model = pose_of(f)[std::size_t(k)];
            // The pose is relative to the fighter, a local placement to the parent, so the
            // parent's placement is taken out. Without rotation, a channel at x = 12 under a
            // parent at x = 10 gets a local x of 2.
            c.local = then(model, inverse(model_of(v.parent)));
        }
        if (c.children.empty()) continue;
        const auto entry = std::uint32_t(models.size());
        // A follower's placement is its channel's transform and counts as made. Another object's
        // is left to model_of, which reads the local placement as it stands.
        models.push_back({&c, v.parent, follows, follows ? f.pose[std::size_t(k)] : qb::Transform{}});
        for (auto it = c.children.rbegin(); it != c.children.rend(); ++it) stack.push_back({*it, entry});
    }
}

// Makes the pending pose, if there is one, and returns f.pose. A null bank in pose_source means
// nothing is pending; clearing it here makes each recorded source be worked out once.
const std::vector<qb::Transform>& World::pose_of(GameObject& f) {
    const PoseSource s = f.creature().pose_source;
    if (!s.bank) return f.pose;
    f.creature_mut().pose_source.bank = nullptr;
    // The index needs no check, as pose_skeleton records a source only after testing its
    // sequences.
    const qb::AnimSequence& sequence = s.bank->sequences[std::size_t(s.sequence)];
    if (!s.blending) {
        s.bank->pose(sequence, s.time, false, f.pose);
        return f.pose;
    }
    const auto from = s.bank->pose(s.bank->sequences[std::size_t(s.from)], s.from_time, false);
    const auto to = s.bank->pose(sequence, s.time, false);
    f.pose = qb::blend_poses(from, to, s.weight);
    return f.pose;
}

// Poses the fighter once until pose_valid is cleared again, then applies the turn in anim_turn.
void World::validate_animation(GameObject& f) {
    if (f.pose_valid) return;
    f.pose_valid = true;
    pose_skeleton(f);
    if (f.anim_turn != kIdentityRows) {
        for (GameObject* c : f.children) {
            if (std::string_view(c->name) != "Pelvis") continue;
            qb::Transform turn;
            std::copy(f.anim_turn.begin(), f.anim_turn.end(), turn.m.begin());
            // The turn comes after the pelvis's own placement, so it swings the pelvis's position
            // about the fighter's origin as well as its orientation.
            c->local = then(c->local, turn);
            break;
        }
    }
    // Reset so that the next posing does not apply the same turn again.
    f.anim_turn = kIdentityRows;
}

// Returns the pose as the objects now stand, including changes made to them after posing. Channels
// that no visited actor holds keep the value from pose_of, and an empty pose is returned as it is.
std::vector<qb::Transform> World::current_pose(GameObject& f) {
    std::vector<qb::Transform> pose = pose_of(f);
    if (pose.empty()) return pose;
    const qb::Transform inv = inverse(f.world());
    std::vector<GameObject*> stack(f.children.rbegin(), f.children.rend());
    for (std::size_t n = 0; !stack.empty() && n <= objects.size(); ++n) {
        GameObject* o = stack.back();
        stack.pop_back();
        if (!o->is_actor) continue;
        const std::int32_t k = o->anim_channel;
        // World placement followed by the fighter's inverse gives a placement relative to the
        // fighter, the space the bank's poses use.
        if (k >= 0 && std::size_t(k) < pose.size()) pose[std::size_t(k)] = then(o->world(), inv);
        stack.insert(stack.end(), o->children.rbegin(), o->children.rend());
    }
    return pose;
}

// Binds the bank's channels to objects by name when the bank changes, then starts the sequence.
// With a prelude it instead sets up a blend from the present placements to those of the sequence
// at the given time.
void World::manager_activate(GameObject& m, const qb::AnimBank* bank, int sequence, bool prelude, float time) {
    if (bank && bank != m.creature().manager_bank) {
        m.creature_mut().manager_bank = bank;
        m.creature_mut().manager_channels.assign(bank->channels.size(), nullptr);
        // Each channel takes the first actor of its name below the manager's parent, in tree
        // order. A channel without one, or a manager without a parent, leaves null entries.
        for (std::size_t i = 0; i < bank->channels.size() && m.parent; ++i) {
            const std::string& name = bank->channels[i].name;
            std::vector<GameObject*> stack(m.parent->children.rbegin(), m.parent->children.rend());
            for (std::size_t n = 0; !stack.empty() && n <= objects.size(); ++n) {
                GameObject* o = stack.back();
                stack.pop_back();
                if (o->is_actor && o->name == name) {
                    m.creature_mut().manager_channels[i] = o;
                    // From here on pose_skeleton leaves this object alone unless the fighter's
                    // sequence animates it.
                    o->manager_driven = true;
                    break;
                }
                stack.insert(stack.end(), o->children.rbegin(), o->children.rend());
            }
        }
    }
    ++m.anim_activations;
    m.anim_time = 0.0f;
    m.anim_prelude = false;
    m.anim_sequence = sequence;
    if (!prelude) return;
    auto placements = [&] {
        std::vector<qb::Transform> out;
        // Unbound channels get a default placement so that the lists stay indexed by channel.
        for (const GameObject* o : m.creature().manager_channels) out.push_back(o ? o->local : qb::Transform{});
        return out;
    };
    // The order matters: the start is captured before manager_set_time overwrites the local
    // placements with the sequence's, and the end is captured after.
    m.creature_mut().manager_from = placements();
    manager_set_time(m, time);
    m.creature_mut().manager_to = placements();
    // An invalid sequence sends later manager_set_time calls to the blend between the two captured
    // lists.
    m.anim_sequence = -1;
    m.anim_prelude = true;
}

// The time is a position in the sequence while one is set, and the blend weight during a prelude.
void World::manager_set_time(GameObject& m, float time) {
    m.anim_time = time;
    const qb::AnimBank* bank = m.creature().manager_bank;
    if (!bank) return;
    if (valid(*bank, m.anim_sequence)) {
        const qb::AnimSequence& seq = bank->sequences[std::size_t(m.anim_sequence)];
        for (std::size_t i = 0; i < m.creature().manager_channels.size(); ++i) {
            GameObject* o = m.creature().manager_channels[i];
            qb::Transform local;
            // An object keeps its placement when the bank gives none for its channel.
            if (o && bank->local(seq, i, time, local)) o->local = local;
        }
    } else if (m.anim_prelude && m.creature().manager_channels.size() == m.creature().manager_from.size()) {
        const std::vector<qb::Transform> blend =
            qb::blend_poses(m.creature().manager_from, m.creature().manager_to, time);
        for (std::size_t i = 0; i < m.creature().manager_channels.size() && i < blend.size(); ++i)
            if (GameObject* o = m.creature().manager_channels[i]) o->local = blend[i];
    }
}

}  // namespace game
