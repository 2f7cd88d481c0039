// The vector and rotation maths against an independent model in python3
// (tests/game/data/maths_reference.py) that rounds to float32 after every
// operation. Arithmetic and square roots must agree to the bit. The model
// takes sin, cos, asin, acos and atan2 from doubles; where the C library's
// float versions differ from it (by one ulp at most), the results that went
// through them are compared within a small tolerance instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game/natives/rotation.h"
#include "game/natives/vector_maths.h"
#include "testkit/command.h"

namespace {

using game::Rows;
using game::Vec3;
using Floats = std::vector<float>;
using Maths = std::function<std::optional<Floats>(const Floats&)>;

// The model passes the arguments of a case as one flat list of floats. These helpers cut a typed
// argument out of it at a given offset, and the caller keeps the offsets in step with the model.
Vec3 vec(const Floats& in, std::size_t at) { return {in[at], in[at + 1], in[at + 2]}; }

Rows rows(const Floats& in, std::size_t at) {
    Rows r;
    for (int i = 0; i < 9; ++i) r[i] = in[at + i];
    return r;
}

// Axis numbers travel as floats like the other arguments; small whole numbers survive the cast
// exactly.
int axis(const Floats& in, std::size_t at) { return int(in[at]); }

// The out overloads flatten each result type back to a list, so one comparison loop serves
// vectors, rows, quaternions and single numbers.
Floats out(const Vec3& v) { return Floats(v.begin(), v.end()); }
Floats out(const Rows& r) { return Floats(r.begin(), r.end()); }
Floats out(const game::Quat& q) { return Floats(q.begin(), q.end()); }
Floats out(float x) { return Floats{x}; }

// An empty optional stays empty instead of becoming an empty list, so that "no result" can be
// matched against the model's "none".
std::optional<Floats> out(const std::optional<Vec3>& v) {
    if (!v) return std::nullopt;
    return out(*v);
}

std::optional<Floats> out(const std::optional<Rows>& r) {
    if (!r) return std::nullopt;
    return out(*r);
}

// The model's function names and the engine's functions they check.
const std::map<std::string, Maths>& engine() {
    using namespace game;
    // Keys must equal the names the model prints, and offsets must follow its argument order. For
    // move_along_row, floats 0 to 2 are the vector, 3 to 11 the rows, 12 the axis and 13 the last
    // argument.
    static const std::map<std::string, Maths> table{
        {"rotate_rows", [](const Floats& in) -> std::optional<Floats> {
             Rows r = rows(in, 0);
             // Works in place, so the rows are first copied out of the constant input and that
             // copy is returned.
             rotate_rows(r, axis(in, 9), in[10]);
             return out(r);
         }},
        {"rotate_rows_local", [](const Floats& in) -> std::optional<Floats> {
             Rows r = rows(in, 0);
             rotate_rows_local(r, axis(in, 9), in[10]);
             return out(r);
         }},
        {"rotate_vector", [](const Floats& in) -> std::optional<Floats> { return out(rotate_vector(vec(in, 0), axis(in, 3), in[4])); }},
        {"rows_from_direction", [](const Floats& in) -> std::optional<Floats> { return out(rows_from_direction(vec(in, 0), vec(in, 3))); }},
        {"point_z", [](const Floats& in) -> std::optional<Floats> {
             const Rows parent = rows(in, 3);
             // The nine parent floats are always in the list, at 3 to 11. Float 12 is the flag
             // that says whether they are used or a null parent is passed.
             return out(point_z_rows(vec(in, 0), in[12] != 0 ? &parent : nullptr));
         }},
        {"to_quat", [](const Floats& in) -> std::optional<Floats> { return out(to_quat(rows(in, 0))); }},
        {"slerp", [](const Floats& in) -> std::optional<Floats> { return out(slerp_rotation(rows(in, 0), rows(in, 9), in[18])); }},
        {"rotate_to", [](const Floats& in) -> std::optional<Floats> { return out(rotate_to(rows(in, 0), rows(in, 9), in[18])); }},
        {"multiply_rows", [](const Floats& in) -> std::optional<Floats> { return out(multiply_rows(rows(in, 0), rows(in, 9))); }},
        {"vector_times_rows", [](const Floats& in) -> std::optional<Floats> { return out(vector_times_rows(vec(in, 0), rows(in, 3))); }},
        {"rows_times_vector", [](const Floats& in) -> std::optional<Floats> { return out(rows_times_vector(rows(in, 0), vec(in, 9))); }},
        {"move_local", [](const Floats& in) -> std::optional<Floats> { return out(move_local(vec(in, 0), rows(in, 3), vec(in, 12))); }},
        {"move_along_row", [](const Floats& in) -> std::optional<Floats> {
             return out(move_along_row(vec(in, 0), rows(in, 3), axis(in, 12), in[13]));
         }},
        {"turn_angles", [](const Floats& in) -> std::optional<Floats> { return out(turn_angles(vec(in, 0), vec(in, 3))); }},
        {"rows_angle_deg", [](const Floats& in) -> std::optional<Floats> { return out(rows_angle_deg(rows(in, 0), axis(in, 9))); }},
        {"sin_deg", [](const Floats& in) -> std::optional<Floats> { return out(sin_deg(in[0])); }},
        {"cos_deg", [](const Floats& in) -> std::optional<Floats> { return out(cos_deg(in[0])); }},
        {"atan2_deg", [](const Floats& in) -> std::optional<Floats> { return out(atan2_deg(in[0], in[1])); }},
        {"length", [](const Floats& in) -> std::optional<Floats> { return out(vector_length(vec(in, 0))); }},
        {"normalize", [](const Floats& in) { return out(normalize_vector(vec(in, 0))); }},
        {"set_length", [](const Floats& in) { return out(set_vector_length(vec(in, 0), in[3])); }},
        {"reflect_vector", [](const Floats& in) { return out(reflect_vector(vec(in, 0), vec(in, 3))); }},
        {"reflect_rows", [](const Floats& in) -> std::optional<Floats> { return out(reflect_rows(rows(in, 0), vec(in, 9))); }},
        {"reverse", [](const Floats& in) -> std::optional<Floats> { return out(reverse_vector(vec(in, 0))); }},
        {"scale", [](const Floats& in) -> std::optional<Floats> { return out(scale_vector(vec(in, 0), in[3])); }},
        {"multiply", [](const Floats& in) -> std::optional<Floats> { return out(multiply_vectors(vec(in, 0), vec(in, 3))); }},
        {"divide", [](const Floats& in) { return out(divide_vector(vec(in, 0), in[3])); }},
        {"add", [](const Floats& in) -> std::optional<Floats> { return out(add_vectors(vec(in, 0), vec(in, 3))); }},
        {"add_scalar", [](const Floats& in) -> std::optional<Floats> { return out(add_to_vector(vec(in, 0), in[3])); }},
        {"subtract", [](const Floats& in) -> std::optional<Floats> { return out(subtract_vectors(vec(in, 0), vec(in, 3))); }},
        {"smooth_fast_to_stop", [](const Floats& in) -> std::optional<Floats> { return out(smooth_fast_to_stop(in[0])); }},
        {"smooth_stop_to_fast", [](const Floats& in) -> std::optional<Floats> { return out(smooth_stop_to_fast(in[0])); }},
        {"difference_between", [](const Floats& in) -> std::optional<Floats> { return out(difference_between(in[0], in[1])); }},
        {"slide_to", [](const Floats& in) -> std::optional<Floats> { return out(slide_to(in[0], in[1], in[2])); }},
        {"slide_towards", [](const Floats& in) -> std::optional<Floats> { return out(slide_towards(vec(in, 0), vec(in, 3), in[6])); }},
    };
    return table;
}

// Reads hexadecimal words separated by commas. Empty pieces are skipped, so an empty field gives
// an empty list and not an error.
std::vector<std::uint32_t> words(const std::string& field) {
    std::vector<std::uint32_t> result;
    std::istringstream in(field);
    for (std::string word; std::getline(in, word, ',');)
        if (!word.empty()) result.push_back(std::uint32_t(std::stoul(word, nullptr, 16)));
    return result;
}

// Values cross from the model as bit patterns, so no decimal rounding can disturb a comparison to
// the bit.
float as_float(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Distance in representable floats between two finite values.
std::int64_t ulps(float a, float b) {
    // Float bits hold a sign and a magnitude, so negative values are turned into negated
    // magnitudes to put all floats on one rising line. Both zeros land on 0, and the smallest
    // values on either side of them are 2 apart. Using 64 bits keeps the difference from
    // overflowing.
    const auto ordered = [](float x) {
        const auto bits = std::int64_t(std::bit_cast<std::int32_t>(x));
        return bits < 0 ? -(bits & 0x7fffffff) : bits;
    };
    return std::llabs(ordered(a) - ordered(b));
}

// One trigonometric value the model used: "sin/ARG=RESULT". Returns how far
// the C library's float function lies from it, in ulps.
std::int64_t trig_distance(const std::string& check) {
    const auto slash = check.find('/');
    const auto equals = check.find('=');
    const std::string name = check.substr(0, slash);
    std::string arg_text = check.substr(slash + 1, equals - slash - 1);
    // atan2 has two arguments, parted by the same '/' that ends the name.
    // "atan2/3f800000/40000000=..." leaves "3f800000/40000000", which becomes a comma list that
    // words() can read, here 1.0 and 2.0.
    std::replace(arg_text.begin(), arg_text.end(), '/', ',');
    const auto args = words(arg_text);
    const float expected = as_float(words(check.substr(equals + 1))[0]);
    float got = 0;
    if (name == "sin") got = std::sin(as_float(args.at(0)));
    else if (name == "cos") got = std::cos(as_float(args.at(0)));
    else if (name == "asin") got = std::asin(as_float(args.at(0)));
    else if (name == "acos") got = std::acos(as_float(args.at(0)));
    else if (name == "atan2") got = std::atan2(as_float(args.at(0)), as_float(args.at(1)));
    else ADD_FAILURE() << "unknown function in " << check;
    return ulps(got, expected);
}

// Any NaN matches any other NaN, since the payload carries no meaning here. All other values must
// have equal bits, so +0 and -0 count as different.
bool same(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Kept per function. through_trig counts the cases that used a trigonometric value, and
// trig_off_by_one those among them where the C library was one ulp away from the model.
struct Tally {
    int cases = 0;
    int through_trig = 0;
    int trig_off_by_one = 0;
};

// Runs the model as a separate process and replays each printed case through the function of the
// same name. How strictly a case is compared depends on the trigonometric values listed with it.
TEST(MathsReference, AgreesWithFloat32Model) {
    // A missing python3 fails the test instead of skipping it, so the maths cannot go unchecked
    // unnoticed.
    ASSERT_TRUE(testkit::have_tool("python3")) << "needs python3 (scripts/deps)";
    const auto listing = testkit::capture("python3 " + testkit::shell_quote(TARNEK_GAME_TEST_DATA "/maths_reference.py"));
    ASSERT_TRUE(listing.has_value()) << "the float32 model did not run";

    std::map<std::string, Tally> tallies;
    std::istringstream lines(*listing);
    int failures = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, in_field, out_field, check_field;
        // A line holds a name and up to three fields, each with a two-character prefix that is cut
        // off before parsing. If the last field is missing, its string stays empty, which the size
        // check further down allows for.
        fields >> name >> in_field >> out_field >> check_field;
        Tally& tally = tallies[name];
        ++tally.cases;
        const auto in_words = words(in_field.substr(2));
        const std::string expected_text = out_field.substr(2);

        std::optional<Floats> got;
        std::optional<Floats> expected;
        // This function takes integers, so its words are used directly and not as float bits. It
        // is not in engine(), yet its cases are already tallied above, which is why the final
        // count expects one more name than the table has.
        if (name == "raise_to_power") {
            const auto result = game::raise_to_power(std::int32_t(in_words[0]), std::int32_t(in_words[1]));
            EXPECT_EQ(std::uint32_t(result), words(expected_text)[0]) << line;
            continue;
        }
        const auto found = engine().find(name);
        ASSERT_NE(found, engine().end()) << "no engine function for " << name;
        Floats in;
        for (auto w : in_words) in.push_back(as_float(w));
        got = found->second(in);
        // For "none" the expected value stays empty, and the engine must then return no result
        // either.
        if (expected_text != "none") {
            expected.emplace();
            for (auto w : words(expected_text)) expected->push_back(as_float(w));
        }

        std::int64_t trig_off = 0;
        std::istringstream checks(check_field.size() > 2 ? check_field.substr(2) : "");
        bool any_trig = false;
        for (std::string check; std::getline(checks, check, ';');) {
            if (check.empty()) continue;
            any_trig = true;
            // The worst value decides for the whole case: one sine that is an ulp off is enough to
            // compare all of its results with the tolerance.
            trig_off = std::max(trig_off, trig_distance(check));
        }
        tally.through_trig += any_trig;
        // Beyond one ulp the tolerance below would have no basis, so the test stops here and
        // points at the library instead of the engine.
        ASSERT_LE(trig_off, 1) << "the C library's trigonometry is more than one ulp off: " << line;
        tally.trig_off_by_one += trig_off == 1;

        ASSERT_EQ(got.has_value(), expected.has_value()) << line;
        if (!got) continue;
        ASSERT_EQ(got->size(), expected->size()) << line;
        // The tolerance grows with the largest input, because rounding errors in sums follow the
        // operands and not the result. With an input of 200 and a result of 3 it is 1e-5 * 200 =
        // 0.002. Starting at 1 keeps it from vanishing for tiny inputs. A NaN input leaves the
        // scale unchanged, since std::max keeps its first argument when the comparison is false.
        float scale = 1;
        for (float x : in) scale = std::max(scale, std::fabs(x));
        for (std::size_t i = 0; i < got->size(); ++i) {
            const float g = (*got)[i], e = (*expected)[i];
            const bool ok = trig_off == 0 ? same(g, e) : std::fabs(g - e) <= 1e-5f * std::max(scale, std::fabs(e));
            // Every mismatch is counted, but only the first 20 are printed, so one broken function
            // cannot flood the log. The check on the total after the loop still fails.
            if (!ok && ++failures <= 20)
                ADD_FAILURE() << name << " result " << i << ": " << g << " (0x" << std::hex
                              << std::bit_cast<std::uint32_t>(g) << "), model " << e << " (0x"
                              << std::bit_cast<std::uint32_t>(e) << ")" << std::dec << "\n  " << line;
        }
    }
    EXPECT_EQ(failures, 0);

    // Every function was checked on its fixed cases and a few hundred random
    // ones, most of them to the bit (glibc's atan2f and acosf are not
    // correctly rounded: about one case in seven lies one ulp off).
    EXPECT_EQ(tallies.size(), engine().size() + 1);
    for (const auto& [name, tally] : tallies) {
        // A floor on the number of cases, so a model that prints too few lines for a function does
        // not pass by default.
        EXPECT_GE(tally.cases, 300) << name;
        // At most half of the cases that used trigonometry may fall back to the tolerance: of 300
        // such cases, 150 may. Functions without any pass with 0 <= 0.
        EXPECT_LE(tally.trig_off_by_one * 2, tally.through_trig) << name;
    }
}

}  // namespace
