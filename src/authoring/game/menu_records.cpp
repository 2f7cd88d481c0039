#include "authoring/game/menu_records.h"

#include "authoring/assets/asset_records.h"
#include "data/contents.h"

namespace authoring {

namespace {

void optional_ref(Bytes& out, const std::optional<Ref>& r) {
    if (!r) {
        out.push_back(0);
        return;
    }
    out.push_back(1);
    append(out, r->bytes);
}

}  // namespace

Bytes DescriptionHeader::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        w.string(text);
        w.data.push_back(extra.empty() ? 0 : 1);
        if (!extra.empty()) {
            w.data.push_back(std::uint8_t(extra.size()));
            append(w.data, extra);
        }
        if (!available) return;
        w.data.push_back(*available);
        if (!order) return;
        w.f32(*order);
        w.data.push_back(locked);
        w.data.push_back(shown_when_locked);
        w.data.push_back(is_default);
    });
    append(w.data, class_chunk);
    return std::move(w.data);
}

Bytes fighter_model_contents(const qb::Guid& fighter, const std::optional<qb::Guid>& model, bool is_default) {
    DescriptionHeader header;
    header.is_default = is_default;
    header.class_chunk = chunk(1, qb::ByteView(fighter.bytes.data(), fighter.bytes.size()));
    if (model) append(header.class_chunk, passive_scan_entry(*model));
    return header.bytes();
}

Bytes DescriptionLinks::bytes() const {
    Bytes body = ref_run(casts, true);
    optional_ref(body, image);
    optional_ref(body, panel);
    body.push_back(0);  // two lists nothing reads
    body.push_back(0);
    optional_ref(body, detail);
    Bytes out = chunk(1, {});
    append(out, chunk(tag, body));
    return out;
}

Bytes string_value(const std::string& text) {
    qb::ContentsWriter w;
    write_chunk(w, 1, [] {});
    write_chunk(w, 1, [&] {
        w.u32(std::uint32_t(text.size()));
        w.data.insert(w.data.end(), text.begin(), text.end());
    });
    return std::move(w.data);
}

Bytes ControlCreatorRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, tag, [&] {
        w.string(text);
        if (tag != 1) return;
        w.u32(arrangement);
        w.u32(alignment);
        w.u32(text_size);
        w.f32(image_scale);
    });
    return std::move(w.data);
}

Bytes control_creator_links(const std::vector<Ref>& children) {
    Bytes out = chunk(1, {});
    append(out, chunk(2, ref_run(children, true)));
    return out;
}

GuiPage& GuiPage::area(const std::string& name, float left, float top, float width, float height) {
    areas_.push_back({name, left, top, width, height, true});
    return *this;
}

GuiPage& GuiPage::bare(const std::string& name) {
    areas_.push_back({name, 0, 0, 0, 0, false});
    return *this;
}

GuiPage& GuiPage::property(const Ref& property) {
    property_ = property;
    return *this;
}

SampleData::Object GuiPage::write(SampleData& file, const VisualHook& each_visual) const {
    SampleData::Object root = file.object("F." + name_, "Actor");
    root.contents(Actor{}.bytes());
    for (const Area& a : areas_) {
        auto visual = file.object("VE." + a.name, "Actor", root);
        visual.contents(Actor{}.flags(0xE).bytes());
        if (property_) visual.links(property_links({*property_}));
        if (!a.placed) continue;
        // The GUI scene is one unit wide and 0.75 high, y up: the area sits
        // at its bottom-left corner and its mesh spans the rectangle.
        const float bottom = (1.0f - (a.top + a.height)) * 0.75f;
        auto area = file.object("DisplayArea", "Actor", visual);
        area.contents(Actor{}.flags(0xE).transform(moved(a.left, bottom, 0)).bytes());
        const float w = a.width, h = a.height * 0.75f;
        auto mesh = file.object(a.name + " Area", "Mesh\\Standard", area);
        mesh.contents(MeshHeader{}.bytes())
            .ex("ObjExtCon", 0,
                MeshGeometry{}.vertices({{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}}).faces({face(0, 1, 2), face(0, 2, 3)}).bytes());
        if (each_visual) each_visual(visual, a.left, a.top, a.width, a.height);
    }
    return root;
}

std::vector<GuiPage> standard_gui_pages() {
    std::vector<GuiPage> pages;
    // A column of buttons down the middle of the screen.
    auto column = [](GuiPage page, std::initializer_list<const char*> names) {
        float top = 0.3f;
        for (const char* n : names) {
            page.area(n, 0.35f, top, 0.3f, 0.06f);
            top += 0.08f;
        }
        return page;
    };
    pages.push_back(column(GuiPage("MainMenu"), {"SINGLEPLAYER", "MULTIPLAYERJOIN", "MULTIPLAYERCREATE", "REPLAYS",
                                                 "OPTIONS", "HELP", "QUIT"}));
    pages.push_back(GuiPage("Quit").area("YES", 0.3f, 0.55f, 0.15f, 0.06f).area("NO", 0.55f, 0.55f, 0.15f, 0.06f));
    // The section buttons down the left, the panels' window beside them.
    GuiPage options("Options");
    float top = 0.15f;
    for (const char* n : {"CONTROLS", "VIDEO", "AUDIO", "GAME", "NETWORK", "BACK"}) {
        options.area(n, 0.04f, top, 0.24f, 0.06f);
        top += 0.08f;
    }
    pages.push_back(options.area("WINDOW", 0.32f, 0.1f, 0.64f, 0.8f));
    pages.push_back(column(GuiPage("InGameMenuSinglePlayer"), {"Resume", "Options", "Help", "MainMenu", "Quit"}));
    pages.push_back(
        column(GuiPage("InGameMenuClient"), {"Resume", "ChangeFighter", "Options", "Help", "MainMenu", "Quit"}));
    pages.push_back(column(GuiPage("InGameMenuServer"),
                           {"Resume", "ChangeFighter", "AddBot", "Options", "Help", "MainMenu", "Quit"}));
    auto back_next = [](GuiPage page, bool next) {
        page.area("BACK", 0.05f, 0.85f, 0.15f, 0.06f);
        if (next) page.area("NEXT", 0.8f, 0.85f, 0.15f, 0.06f);
        return page;
    };
    auto chooser = [&](const char* name, bool next) {
        return back_next(
            GuiPage(name).area("ListWindow", 0.05f, 0.15f, 0.4f, 0.65f).area("Window", 0.5f, 0.15f, 0.45f, 0.65f),
            next);
    };
    pages.push_back(chooser("ChooserListNextBack", true));
    pages.push_back(chooser("ChooserListBack", false));
    // The recording list and the join page: lists of several columns, each
    // as wide as its texts at the menus' text size, across the screen, with
    // the details window below them, then Back and Play.
    pages.push_back(back_next(
        GuiPage("MatchBrowser").area("ListWindow", 0.05f, 0.12f, 0.9f, 0.42f).area("Window", 0.05f, 0.57f, 0.9f, 0.25f),
        true));
    // The in-game client browser the same way, below the match's caption:
    // the chosen client's vote row takes four tenths of a window this wide.
    pages.push_back(GuiPage("ClientBrowser")
                        .area("ListWindow", 0.03f, 0.15f, 0.94f, 0.35f)
                        .area("Window", 0.03f, 0.53f, 0.94f, 0.3f));
    pages.push_back(GuiPage("SinglePlayerLoading")
                        .area("MatchName", 0.1f, 0.08f, 0.8f, 0.06f)
                        .area("MatchScreenShot", 0.1f, 0.16f, 0.45f, 0.45f)
                        .area("CommentaryText", 0.58f, 0.16f, 0.32f, 0.45f)
                        .area("NextTextBox", 0.1f, 0.64f, 0.8f, 0.18f)
                        .area("Progress", 0.1f, 0.86f, 0.8f, 0.06f));
    // The model picker's buttons over the lower part of its 3D view.
    pages.push_back(GuiPage("LoadFrame").area("LoadFrame", 0.3f, 0.72f, 0.4f, 0.22f));
    pages.push_back(GuiPage("Chat").area("InputField", 0.2f, 0.4f, 0.6f, 0.15f));
    // The replay transport: a strip along the bottom, below the fighters and
    // above the match's health bars.
    pages.push_back(GuiPage("VCR").area("VCR", 0.02f, 0.72f, 0.96f, 0.18f));
    return pages;
}

}  // namespace authoring
