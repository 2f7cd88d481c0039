#include "authoring/game/sample_choices.h"

#include <cstdlib>
#include <functional>

#include "authoring/assets/material_records.h"
#include "authoring/game/menu_records.h"
#include "authoring/game/observer_records.h"

namespace authoring {

SampleData::Object add_choice_modifier(SampleData& file, const std::string& name, const SampleData::Object& cast,
                                       float order, bool is_default, const std::string& text) {
    const Ref in_cast = Ref::local(cast.index());
    // A modifier's member casts are the second part of its second links chunk.
    const auto modifier =
        file.object(name + " Modifier", "SessionModifier").links(reference_lists_links({{}, {{}, {in_cast}}}));
    DescriptionHeader header;
    header.order = order;
    header.is_default = is_default;
    header.class_chunk = passive_scan_entry(modifier.guid());
    DescriptionLinks links;
    links.casts = {in_cast};
    auto description = file.object(name, "Description\\SessionModifier").contents(header.bytes()).links(links.bytes());
    add_text_value(file, description, "Description", text);
    return description;
}

Bytes master_links_requiring(const std::vector<Ref>& casts, const std::vector<Ref>& required) {
    DescriptionLinks links;
    links.casts = casts;
    Bytes out = links.bytes();
    if (required.empty()) return out;
    const Bytes third = link_chunk(3, required, true);
    out.insert(out.end(), third.begin(), third.end());
    return out;
}

void add_text_value(SampleData& file, const SampleData::Object& parent, const std::string& name,
                    const std::string& text) {
    file.object(name, "Value\\String", parent).contents(string_value(text));
}

namespace {

constexpr int kIcon = 16;

// A white picture whose alpha is 255 where shape(x, y) holds (y down).
Bytes icon(const std::function<bool(int, int)>& shape) {
    Bytes white(std::size_t(kIcon * kIcon), 255), alpha(std::size_t(kIcon * kIcon), 0);
    for (int y = 0; y < kIcon; ++y)
        for (int x = 0; x < kIcon; ++x)
            if (shape(x, y)) alpha[std::size_t(y * kIcon + x)] = 255;
    return raw_planes({{0, white}, {1, white}, {2, white}, {3, alpha}});
}

}  // namespace

void add_menu_pictures(SampleData& gui) {
    ObjectsBuilder& b = gui.builder();
    const auto add = [&](const char* name, const std::function<bool(int, int)>& shape) {
        add_image(b, name, ImageHeader().name(name).width(kIcon).height(kIcon), icon(shape));
    };
    // A tick: a short stroke down to the bottom left third, a long one up.
    add("CheckMark", [](int x, int y) {
        const int low = x < 6 ? 8 + x : 14 - (x - 6) * 11 / 8;
        return x >= 2 && x <= 14 && std::abs(y - low) <= 1;
    });
    add("Circle", [](int x, int y) { return (x - 8) * (x - 8) + (y - 8) * (y - 8) <= 20; });
    // Two triangles pointing the way the arrow steps: each widens away
    // from its tip, on the right for forward, on the left for backward.
    const auto arrows = [](bool forward) {
        return [forward](int x, int y) {
            const int u = (forward ? kIcon - 1 - x : x) % 8;
            return std::abs(y - 8) <= u && x >= 0;
        };
    };
    add("VCRFastBackward", arrows(false));
    add("VCRFastForward", arrows(true));
    // The transport's other buttons: two bars, a triangle, and a triangle
    // against a bar.
    add("VCRPause", [](int x, int y) { return y >= 3 && y <= 12 && ((x >= 4 && x <= 6) || (x >= 9 && x <= 11)); });
    add("VCRPlay", [](int x, int y) { return x >= 4 && std::abs(y - 8) <= (12 - x) / 2 + 1 && x <= 12; });
    add("VCRAdvanceFrame", [](int x, int y) {
        return (x >= 3 && x <= 10 && std::abs(y - 8) <= (10 - x) / 2 + 1) || (x >= 11 && x <= 12 && y >= 3 && y <= 12);
    });
}

Bytes picker_scene_file(std::uint32_t guid_base) {
    SampleData scene(guid_base);
    const auto stage = scene.actor("ChooseFighterModelPickerEnvironment");
    scene.actor("RobotPedistal", stage).contents(Actor{}.flags(0xE).bytes());
    // Looking along -z from in front of the robot, which faces +z, level
    // with its knees: the robot (about 110 high) stands in the upper two
    // thirds of the view, above the picker's name and buttons.
    qb::Transform placed;
    placed.m = {-1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 42, 260};
    const auto camera = scene.actor("EnvironmentCamera", stage).contents(Actor{}.flags(0xE).transform(placed).bytes());
    scene.object("Lens", "Camera", camera).contents(camera_lens_contents(60.0f, 10.0f, 5000.0f));
    scene.actor("FighterTemplate");
    return scene.bytes();
}

}  // namespace authoring
