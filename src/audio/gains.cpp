// Voice levels and 3D gains. Levels are millibels: 0 is full volume, -10000
// the floor, a level L the linear gain 10^(L / 2000).
#include <cmath>

#include "audio/mixer.h"
#include "data/float_int.h"

namespace audio {

namespace {

constexpr float kFloor = -10000.0f;
constexpr float kNear = 0.00001f;

float gain_of(float level) { return std::pow(10.0f, level / 2000.0f); }

float distance(const std::array<float, 3>& a, float x, float y, float z) {
    const float dx = a[0] - x;
    const float dy = a[1] - y;
    const float dz = a[2] - z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// One side's level for its share of the power: 1000 × log10(share), truncated
// toward zero, so the centre (share 0.5) lies 301 below the level.
float side_level(float level, float share) {
    if (share <= 0.0f) return std::max(level - 10000.0f, kFloor);
    return std::max(level + float(qb::truncate_to_int32(1000.0f * std::log10(share))), kFloor);
}

}  // namespace

void Mixer::update_voices(const qb::Transform& listener, float elapsed_ms) {
    const std::lock_guard hold(lock_);
    for (Voice& voice : voices_) update(voice, listener, elapsed_ms);
}

void Mixer::update(Voice& voice, const qb::Transform& listener, float elapsed_ms) const {
    const auto& m = listener.m;
    if (voice.follows_listener)
        voice.world_position = {m[9] - 10000.0f * m[6], m[10] - 10000.0f * m[7], m[11] - 10000.0f * m[8]};
    const float d = distance(voice.world_position, m[9], m[10], m[11]);
    // Near voices with a long range update often, far and short ones seldom.
    const float increment =
        voice.max_distance == 0.0f ? 10000.0f : voice.max_distance / (1.0f + d) * voice.update_rate * elapsed_ms;
    voice.update_accumulator += increment;
    if (voice.update_accumulator <= 200.0f) return;
    voice.update_accumulator = 0.0f;

    float falloff = 1.0f;
    if (d > voice.max_distance)
        falloff = 0.0f;
    else if (!(d < voice.min_distance || voice.max_distance - voice.min_distance <= 0.00001f))
        falloff = 1.0f - (d - voice.min_distance) / (voice.max_distance - voice.min_distance);
    // The volume counts twice: inside the limit and after it.
    const float m_volume = std::min(effects_volume_ * voice.volume * falloff, 1.0f) * voice.volume;
    const float lin = 1.0f - (1.0f - m_volume) * (1.0f - m_volume);
    // A voice that fades out of reach keeps the gains it had.
    if (!(lin > 0.0f)) return;
    const float level = 10000.0f * std::log10(lin);
    if (level < kFloor) return;
    set_gains(voice, level, voice.world_position, listener);
}

void Mixer::set_gains(Voice& voice, float level, const std::array<float, 3>& position, const qb::Transform& listener,
                      const std::array<float, 3>* direction) const {
    if (level < kFloor) return;
    if (!positional_) {
        voice.left_gain = voice.right_gain = gain_of(level);
        return;
    }
    const auto& m = listener.m;
    float x;  // to the right
    float z;  // depth
    if (direction) {
        x = (*direction)[0];
        z = (*direction)[2];
    } else {
        const float dx = position[0] - m[9];
        const float dy = position[1] - m[10];
        const float dz = position[2] - m[11];
        x = -(m[0] * dx + m[1] * dy + m[2] * dz);
        z = m[6] * dx + m[7] * dy + m[8] * dz;
    }
    const float d = std::sqrt(x * x + z * z);
    const float level_3d = level - 500.0f;  // every 3D sound is 5 dB down
    if (std::fabs(x) < kNear && std::fabs(z) < kNear) {
        voice.left_gain = voice.right_gain = gain_of(std::max(kFloor, level_3d - 301.0f));
        return;
    }
    // The right channel's share of the power: 0.5 ahead or behind, towards 1
    // on the right and 0 on the left.
    float share;
    if (std::fabs(z) < kNear)
        share = x > 0.0f ? 1.0f : 0.0f;
    else
        share = std::fabs(z) / (d + std::fabs(z) - x);
    // Close by, the sound is pulled towards the middle.
    if (d < 2.5f) {
        const float w = d / 5.0f + 0.5f;
        share = (1.0f - w) * (1.0f - share) + w * share;
    }
    voice.left_gain = gain_of(side_level(level_3d, 1.0f - share));
    voice.right_gain = gain_of(side_level(level_3d, share));
}

}  // namespace audio
