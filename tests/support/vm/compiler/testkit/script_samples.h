#pragma once
// Script source as the game's authors write it: the members text of a
// behavior and the texts of its methods, together covering the grammar. The
// parser tests, the fuzz seeds and the benchmark share them.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace testkit {

struct ScriptSample {
    std::string_view name;
    std::string_view text;
};

std::span<const ScriptSample> script_samples();

// A method text of at least min_bytes bytes: varied statements and
// expressions, deterministic.
std::string generated_script(std::size_t min_bytes);

}  // namespace testkit
