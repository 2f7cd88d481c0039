#pragma once
// The records the menus read from game data: description headers and links
// (casts, picture, panel, detail), text values, control layouts, and GUI
// page trees: a root "F." + name whose "VE." visuals each hold a
// "DisplayArea" with a flat mesh that gives the control's place on screen.
//
//   authoring::SampleData gui;
//   authoring::GuiPage page{"MainMenu"};
//   page.area("SINGLEPLAYER", 0.4f, 0.3f, 0.2f, 0.05f);   // left, top, width, height
//   page.write(gui);                                        // "F.MainMenu"
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "authoring/game/game_data.h"
#include "authoring/objects_builder.h"

namespace authoring {

// A description's contents: the header chunk (its tag is the version),
// then the class chunk as given.
struct DescriptionHeader {
    std::uint8_t version = 3;
    std::string text{};
    Bytes extra{};  // the bytes the extra flag announces; none: flag 0
    std::optional<bool> available = true;  // none: the chunk ends before it
    std::optional<float> order = 0.0f;     // none: the chunk ends before the flags
    bool locked = false;
    bool shown_when_locked = false;
    bool is_default = false;
    Bytes class_chunk{};  // the second chunk, whole
    Bytes bytes() const;
};

// A description's links: an empty first chunk, then the chunk of tag 6
// with the casts list, the picture, the panel, two empty lists and the
// detail (references absent when empty).
struct DescriptionLinks {
    std::vector<Ref> casts{};
    std::optional<Ref> image{};
    std::optional<Ref> panel{};
    std::optional<Ref> detail{};
    std::uint8_t tag = 6;
    Bytes bytes() const;
};

// A fighter model description's contents: the description header, the
// chunk with the fighter description's GUID, then the passive reference to
// the model object when there is one.
Bytes fighter_model_contents(const qb::Guid& fighter, const std::optional<qb::Guid>& model, bool is_default);

// The contents of a "Value\String": an empty chunk, then a chunk with the
// text's length and bytes.
Bytes string_value(const std::string& text);

// The contents of a "ControlCreator": the header chunk (tag 1 carries the
// four values); its children are the first list of its second links chunk
// (control_creator_links).
struct ControlCreatorRecord {
    std::uint8_t tag = 1;
    std::string text{};
    std::uint32_t arrangement = 0;
    std::uint32_t alignment = 2;
    std::uint32_t text_size = 16;
    float image_scale = 1.0f;
    Bytes bytes() const;
};
Bytes control_creator_links(const std::vector<Ref>& children);

// One GUI page tree. Areas are in window fractions, y down; the writer
// turns them into display-area meshes of the GUI scene (one unit wide and
// 0.75 high, y up).
class GuiPage {
public:
    explicit GuiPage(std::string name) : name_(std::move(name)) {}

    // A visual "VE." + name whose display area covers the rectangle.
    GuiPage& area(const std::string& name, float left, float top, float width, float height);
    // A visual without a display area.
    GuiPage& bare(const std::string& name);
    // Every visual lists this property (a script that runs on it).
    GuiPage& property(const Ref& property);
    // What a page's data may add to each placed visual: the visual and its
    // rectangle (window fractions, y down).
    using VisualHook = std::function<void(SampleData::Object visual, float left, float top, float width, float height)>;
    // The root "F." + name with its visuals; returns the root.
    SampleData::Object write(SampleData& file, const VisualHook& each_visual = {}) const;
    const std::string& name() const { return name_; }
    std::size_t area_count() const { return areas_.size(); }

private:
    struct Area {
        std::string name;
        float left, top, width, height;
        bool placed;
    };
    std::string name_;
    std::vector<Area> areas_;
    std::optional<Ref> property_;
};

// The pages of the menus with their visuals: "F.MainMenu", "F.Quit",
// "F.Options", "F.InGameMenuSinglePlayer", "F.InGameMenuClient",
// "F.InGameMenuServer", "F.ChooserListNextBack", "F.ChooserListBack",
// "F.MatchBrowser", "F.SinglePlayerLoading", "F.LoadFrame" and "F.Chat",
// each visual named as the pages bind them.
std::vector<GuiPage> standard_gui_pages();

}  // namespace authoring
