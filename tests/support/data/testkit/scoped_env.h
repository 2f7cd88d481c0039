#pragma once
// Sets or unsets an environment variable for one scope and puts back what was
// there before. Each test case runs as its own process under ctest; restoring
// still keeps a whole-binary run (--gtest_filter, a debugger) honest.
#include <optional>
#include <string>

namespace testkit {

class ScopedEnv {
public:
    // A value of nullopt unsets the variable.
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace testkit
