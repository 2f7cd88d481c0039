#pragma once

#include <array>
#include <cstdint>

namespace app {

// How long the steps of a run took, for its net summary: counted in fixed
// buckets, so a run of an hour keeps no more than a run of a minute.
class StepTimes {
public:
    static constexpr double kBucketMs = 0.25;
    static constexpr std::size_t kBuckets = 400;  // the last one holds 100 ms and longer

    void add(double ms);
    std::uint64_t count() const { return count_; }
    double mean() const { return count_ ? sum_ / double(count_) : 0.0; }
    double longest() const { return longest_; }
    // The upper bound of the bucket by which at least `fraction` of the
    // steps were done (0 with no steps; the longest step past the buckets).
    double quantile(double fraction) const;

private:
    std::array<std::uint64_t, kBuckets> buckets_{};
    std::uint64_t count_ = 0;
    double sum_ = 0.0;
    double longest_ = 0.0;
};

}  // namespace app
