/*
 * Changes one environment variable and later restores it, calling qb::environment_changed after
 * both changes.
 */
#include "testkit/scoped_env.h"

#include <cstdlib>

#include "data/switches.h"

namespace testkit {

namespace {
void put(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
    qb::environment_changed();
}
}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before put, because changing the environment can invalidate getenv's pointer. An
    // unset variable leaves saved_ empty.
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    put(name_, value);
}

ScopedEnv::~ScopedEnv() { put(name_, saved_); }

}  // namespace testkit
