// The sample's hostile variants: each mutation edits one kind of record
// through the sample writer's edit points.
#include "testkit/sample_builders.h"

#include <stdexcept>
#include <string_view>

#include "authoring/game/sample.h"

namespace testkit {

namespace {

using authoring::Bytes;
using Object = authoring::SampleEdits::Object;

// The mutations that cut a record short, to two thirds of its bytes: the
// record they cut, and whether only the first roster entry's.
struct Cut {
    const char* mutation;
    const char* record;
    bool first_robot_only;
};
// The first name must also be in sample_mutations(), or the Mutator constructor throws. The second
// must equal the record name the sample writer passes to edit_bytes(); one that matches nothing
// leaves the sample unchanged without an error.
constexpr Cut kCuts[] = {
    {"pilot-cut-short", "pilot", true},     {"description-cut-short", "description", true},
    {"rate-cut-short", "rate", false},      {"stats-cut-short", "stats", false},
    {"need-cut-short", "need", false},      {"physics-cut-short", "physics", false},
    {"floor-cut-short", "floor", false},    {"bank-cut-short", "input bank", false},
    {"faction-cut-short", "team", false},   {"arena-mesh-cut-short", "floor mesh", false},
};

// Applies the mutation it is named after.
class Mutator : public authoring::SampleEdits {
public:
    // An empty name is accepted and means no mutation: no hook below matches it, so the plain
    // sample is written.
    explicit Mutator(std::string name) : name_(std::move(name)) {
        if (name_.empty()) return;
        for (const SampleMutation& m : sample_mutations())
            if (m.name == name_) return;
        // Without this check a misspelt name would match no hook, and a test would run on an
        // unmodified sample.
        throw std::runtime_error("no sample mutation " + name_);
    }

    void edit_pilot(authoring::PilotRecord& pilot) override {
        if (is("pilot-rating-range")) pilot.ratings = {250, 250, 250, 250};
    }
    void edit_input_bank(authoring::InputBankRecord& bank) override {
        // Only the claimed count changes; no entries are added to go with it.
        if (is("bank-count")) bank.entry_count = 0x7FFFFFFFu;
        if (is("bank-step-count")) bank.first_count = 0xFFFFFFF0u;
    }
    void edit_stats_executor(authoring::ExecutorRecord& exec) override {
        // 0xFFFFFFF0 lies 16 below 2^32, so a 32-bit sum of a position and this length wraps:
        // 0xFFFFFFF0 + 16 is 0.
        if (is("stats-entry-length")) exec.entry_length = 0xFFFFFFF0u;
    }
    // Cuts the finished bytes, so counts and lengths written inside the record still describe the
    // whole. The product is taken before the division, which rounds down: 100 bytes become 66.
    void edit_bytes(std::string_view record, std::size_t robot, Bytes& bytes) override {
        for (const Cut& cut : kCuts)
            if (is(cut.mutation) && record == cut.record && (!cut.first_robot_only || robot == 0))
                bytes.resize(bytes.size() * 2 / 3);
    }
    void edit_ground_sphere(authoring::Ref& sphere, Object physics) override {
        // The reference still resolves to an object in the same file, but to the physics property
        // itself instead of a sphere.
        if (is("physics-self-link")) sphere = authoring::Ref::local(physics.index());
    }
    // Closes loops by adding a child link once the object exists. For the stats and the floor the
    // link points back at the parent, a loop of two objects, so those two must come with a parent;
    // the roster links to itself.
    void placed(std::string_view object, authoring::SampleData& file, Object placed,
                std::optional<Object> parent) override {
        if (object == "stats" && is("fighter-child-cycle")) file.link(placed, *parent);
        if (object == "floor" && is("arena-child-cycle")) file.link(placed, *parent);
        if (object == "roster" && is("roster-cycle")) file.link(placed, placed);
    }

private:
    bool is(std::string_view name) const { return name_ == name; }

    std::string name_;
};

}  // namespace

const std::vector<SampleMutation>& sample_mutations() {
    // Built on the first call and kept, so the returned reference stays valid. A new mutation
    // needs an entry here as well as its hook or kCuts row: an entry alone passes the name check
    // but changes nothing.
    static const std::vector<SampleMutation> list = {
        {"pilot-cut-short", "a pilot record ends inside its stats"},
        {"pilot-rating-range", "a pilot's ratings lie above the accepted range"},
        {"bank-count", "the input bank claims 2^31 - 1 moves"},
        {"bank-step-count", "the input bank's first move claims 2^32 - 16 steps"},
        {"bank-cut-short", "the input bank ends inside its moves"},
        {"floor-cut-short", "the floor box ends inside its shape"},
        {"physics-cut-short", "the physics property ends inside its groups"},
        {"physics-self-link", "the physics property names itself as the ground sphere"},
        {"rate-cut-short", "a robot's rate chunk ends early"},
        {"stats-cut-short", "a robot's fighter stats end early"},
        {"stats-entry-length", "the stats executor's entry claims 2^32 - 16 bytes"},
        {"need-cut-short", "the enemy need's weights end early"},
        {"faction-cut-short", "a faction's team value ends early"},
        {"description-cut-short", "a fighter description ends inside its lists"},
        {"fighter-child-cycle", "a robot's stats child lists the robot as its child"},
        {"arena-child-cycle", "the arena's floor lists the arena as its child"},
        {"arena-mesh-cut-short", "the arena's floor mesh ends inside its header"},
        {"roster-cycle", "the roster lists itself among the robots"},
    };
    return list;
}

std::size_t write_sample(const std::filesystem::path& sample, const std::filesystem::path& out,
                         const SampleOptions& options) {
    // Made before the writer runs, so an unknown mutation throws before this call writes anything.
    Mutator mutator(options.mutation);
    return authoring::write_sample(sample, out, {.team_size = options.team_size}, &mutator);
}

// The folder comes from a macro fixed at build time, so it does not depend on the directory the
// tests run in.
std::filesystem::path sample_sources() { return std::filesystem::path(TARNEK_SOURCE_DIR) / "sample"; }

}  // namespace testkit
