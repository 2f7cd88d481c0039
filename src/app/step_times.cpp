/*
 * Counts step times in fixed buckets and reads quantiles back as bucket upper bounds, capped by
 * the longest step.
 */
#include "app/step_times.h"

#include <algorithm>
#include <cmath>

namespace app {

void StepTimes::add(double ms) {
    // A clock that stepped back reads as an instant step.
    if (!(ms > 0.0)) ms = 0.0;
    const double bucket = std::floor(ms / kBucketMs);
    buckets_[bucket >= double(kBuckets - 1) ? kBuckets - 1 : std::size_t(bucket)] += 1;
    ++count_;
    sum_ += ms;
    longest_ = std::max(longest_, ms);
}

double StepTimes::quantile(double fraction) const {
    if (count_ == 0) return 0.0;
    const double wanted = std::clamp(fraction, 0.0, 1.0) * double(count_);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i + 1 < kBuckets; ++i) {
        seen += buckets_[i];
        // Steps of 0.1, 0.3 and 0.6 ms at fraction 0.5: wanted is 1.5, bucket 1 brings seen to 2,
        // giving 0.5.
        if (double(seen) >= wanted && seen > 0) return std::min(longest_, double(i + 1) * kBucketMs);
    }
    return longest_;
}

}  // namespace app
