#pragma once
// GoogleTest helpers shared by the tests (header only: the test kit library
// itself does not depend on GoogleTest).
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// Runs f and expects it to throw Error with exactly the given message.
template <class Error, class F>
void expect_error(F&& f, std::string_view message) {
    try {
        f();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), std::string(message));
        return;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "threw another exception: " << e.what();
        return;
    }
    ADD_FAILURE() << "did not throw; expected: " << message;
}

inline std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(std::uint8_t(v));
    return out;
}

inline std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace testkit
