/*
 * Turns a ControlLayout tree into something visible in two ways. flow draws it at once, appending
 * draw items in window fractions and returning the height used, which the caller adds up to place
 * what follows. control_creator builds widgets in pixels instead, optionally inside a scrolling
 * page, and leaves placing to the layout pass. Both recurse into nested layouts and leave out
 * images whose header cannot be read.
 */
#include "ui/layouts.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "assets/image.h"
#include "data/float_int.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"
#include "ui/containers.h"
#include "ui/gui.h"
#include "ui/painter.h"
#include "ui/text_blocks.h"

namespace game::ui {

namespace {

struct PixelSize {
    float width = 0, height = 0;
};

// An image's size in pixels from its header. Menu data that cannot be read
// is reported and left out; the menus go on.
std::optional<PixelSize> image_size(const qb::ObjectRef& image, AppManager* manager) {
    // The reference comes from menu data, so the index is checked before the object is looked up.
    if (!image || image.index >= image.file->objects.size()) return std::nullopt;
    try {
        const qb::Image header = qb::read_image_header(image.file->object_data(image.info()).contents);
        return PixelSize{float(header.width), float(header.height)};
    } catch (const std::exception& e) {
        // Without a manager the fault goes unreported and the image is just left out, as for
        // add_child.
        if (manager) manager->data_fault(*image.file, "menus: image " + image.info().name, e);
        return std::nullopt;
    }
}

// Arrangements 1 and 3 run across and the others run down; 2 and 3 also group their children.
bool horizontal(const ControlLayout& l) { return l.arrangement == 1 || l.arrangement == 3; }

// Paragraphs at every LF, CR and CR LF; a final break leaves an empty one.
std::vector<std::string> paragraphs(const std::string& text) {
    // Starting with one entry makes an empty text one empty paragraph. "a", CR LF, "b", LF gives
    // "a", "b" and an empty one.
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r') {
            out.back().push_back(c);
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out.emplace_back();
    }
    return out;
}

// Each space ends a word, so double spaces yield an empty word, and flow_text restores both spaces
// when it joins the words again. The result is never empty, which its use of front() needs.
std::vector<std::string> words(const std::string& paragraph) {
    std::vector<std::string> out(1);
    for (char c : paragraph) {
        if (c == ' ')
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

float flow_text(AppManager& m, const ControlLayout& l, float x, float y, float width, float bottom,
                std::vector<DrawItem>& items) {
    const float s = float(l.text_size) / 600;
    // Line pitch: a text size of 20 gives a height of 0.0333 and a pitch of 0.0383 of the window.
    const float p = s * 1.15f;
    std::vector<std::string> lines;
    for (const std::string& paragraph : paragraphs(l.text)) {
        const std::vector<std::string> ws = words(paragraph);
        std::string line = ws.front();
        for (std::size_t i = 1; i < ws.size(); ++i) {
            // An empty line is replaced rather than joined, which drops spaces at the start of a
            // paragraph or of a wrapped line.
            if (line.empty()) {
                line = ws[i];
                continue;
            }
            std::string candidate = line + " " + ws[i];
            // Without a measuring hook a paragraph stays on one line. A single word wider than the
            // width is not split but gets a line of its own.
            if (m.text_width && m.text_width(candidate, s) > width) {
                lines.push_back(std::move(line));
                line = ws[i];
            } else {
                line = std::move(candidate);
            }
        }
        lines.push_back(std::move(line));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const float top = y + float(i) * p;
        // Lines beyond the bottom and empty lines are not drawn but still count in the returned
        // height, so what follows keeps its place.
        if (top + p > bottom || lines[i].empty()) continue;
        DrawItem item;
        item.kind = DrawItem::kText;
        // Text that is not a cell is centred vertically on this y, hence the half pitch.
        item.rect = {x, top + p / 2, 0, 0};
        item.colour = kWhite;
        item.text = lines[i];
        item.size = s;
        items.push_back(std::move(item));
    }
    return float(lines.size()) * p;
}

float flow_image(AppManager& m, const ControlLayout& l, float x, float y, float width, float bottom,
                 std::vector<DrawItem>& items) {
    const std::optional<PixelSize> px = image_size(l.image, &m);
    if (!px) return 0;
    float w = px->width / 800, h = px->height / 600;
    if (w > width && w > 0) {
        // The height is scaled before w is overwritten, as it needs the old ratio. An image of 400
        // x 300 pixels is 0.5 by 0.5; in a width of 0.25 it becomes 0.25 by 0.25.
        h *= width / w;
        w = width;
    }
    // An image that would cross the bottom is left out whole, but its height is still returned.
    if (y + h <= bottom) {
        DrawItem item;
        item.kind = DrawItem::kImage;
        item.rect = {x, y, x + w, y + h};
        item.colour = kWhite;
        item.image = l.image;
        items.push_back(std::move(item));
    }
    return h;
}

// A new group begins with the first child, at a change of kind, and at an
// image of another class than the image before it.
bool starts_group(const ControlLayout* before, const ControlLayout& child) {
    if (!before || before->kind != child.kind) return true;
    if (child.kind != ControlLayout::kImage) return false;
    // An empty reference counts as having an empty class, so two of them in a row share a group.
    const auto cls = [](const qb::ObjectRef& r) { return r ? r.info().class_path : std::string(); };
    return cls(before->image) != cls(child.image);
}

void add_child(Gui& gui, Ctl* container, const ControlLayout& child) {
    switch (child.kind) {
    case ControlLayout::kText:
        // Any alignment other than 0 is passed on as 2.
        container->add<TextBlock>(child.text, gui.vy(float(child.text_size)), child.alignment != 0 ? 2 : 0);
        return;
    case ControlLayout::kImage: {
        const std::optional<PixelSize> px = image_size(child.image, nullptr);
        if (!px) return;  // no widget for a picture that cannot be read
        // Sized in design units, so 200 pixels at a scale of 0.5 are 100 units, or 128 pixels in a
        // window 1024 wide. flow_image does not apply this scale.
        Canvas* c = container->add<Canvas>();
        // The scale comes from data: NaN or huge gives the most negative
        // integer, a size that counts as unset.
        c->width = gui.vx(float(qb::truncate_to_int32(float(px->width) * child.image_scale)));
        c->height = gui.vy(float(qb::truncate_to_int32(float(px->height) * child.image_scale)));
        const qb::ObjectRef image = child.image;
        // The reference is copied because the layout may be gone when painting happens. The canvas
        // owns the function, so c is valid whenever it runs, and its rect is read only then, after
        // layout has set it.
        c->on_paint = [c, image](Painter& painter) {
            painter.image(image, c->rect[0], c->rect[1], c->rect[2], c->rect[3], kWhite);
        };
        return;
    }
    // Other kinds are nested layouts, which get a plain box and no page viewer of their own.
    default: control_creator(gui, container, child, false); return;
    }
}

}  // namespace

// The result is the height used: the tallest child when running across, the sum of the children
// when running down.
float flow(AppManager& manager, const ControlLayout& layout, float x, float y, float width, float bottom,
           std::vector<DrawItem>& items) {
    if (layout.kind == ControlLayout::kText) return flow_text(manager, layout, x, y, width, bottom, items);
    if (layout.kind == ControlLayout::kImage) return flow_image(manager, layout, x, y, width, bottom, items);
    if (horizontal(layout)) {
        float cx = x, tallest = 0;
        for (const ControlLayout& child : layout.children) {
            // A child gets what is left of the width: from x 0.1 with width 0.8, an image of 160
            // pixels moves cx to 0.3 and leaves 0.6. Children other than images do not move cx.
            tallest = std::max(tallest, flow(manager, child, cx, y, width - (cx - x), bottom, items));
            // The cursor moves by the image's own width, even when it was shrunk.
            if (child.kind == ControlLayout::kImage)
                if (const std::optional<PixelSize> px = image_size(child.image, &manager)) cx += px->width / 800;
        }
        return tallest;
    }
    float used = 0;
    // Each child starts below the height used so far, while the bottom limit stays the same for
    // all.
    for (const ControlLayout& child : layout.children) used += flow(manager, child, x, y + used, width, bottom, items);
    return used;
}

// Returns the widget that was added to the parent, which owns it: the box itself, or the viewer
// around it when paged.
Ctl* control_creator(Gui& gui, Ctl* parent, const ControlLayout& layout, bool paged) {
    const bool across = horizontal(layout);
    const bool grouped = layout.arrangement == 2 || layout.arrangement == 3;
    Ctl* result = nullptr;
    AutoSize* box = nullptr;
    if (!paged) {
        box = parent->add<AutoSize>();
        box->fit_x = across ? 2 : 1;
        box->fit_y = across ? 1 : 2;
        result = box;
    } else {
        PageViewer* viewer = parent->add<PageViewer>();
        box = viewer->content->add<AutoSize>();
        // The box must be fitted to the offered width before its height is read. The box belongs
        // to the viewer's content, so the captured pointer stays usable as long as the viewer
        // does. A negative height, meaning unset, becomes 0.
        viewer->height_for = [box](float width) {
            box->fit(width);
            return std::max(box->height, 0.0f);
        };
        if (across)
            box->fit_x = 2;
        else
            box->fit_y = 2;
        result = viewer;
    }
    if (layout.children.empty()) return result;
    Ctl* container = box;
    const ControlLayout* before = nullptr;
    for (const ControlLayout& child : layout.children) {
        // Text, text, image of class A, image of class A, image of class B make three groups: two
        // texts, two images, one image. Without grouping, the children go straight into the box.
        if (grouped && starts_group(before, child)) {
            AutoSize* group = box->add<AutoSize>();
            // A group has the two fit values of the surrounding box swapped, so its members run
            // crosswise to the groups. Alignment 2 centres each group on the crosswise axis.
            if (layout.arrangement == 3) {
                group->fit_x = 1;
                group->fit_y = 2;
                if (layout.alignment == 2) group->flags = Ctl::kCentreY;
            } else {
                group->fit_x = 2;
                group->fit_y = 1;
                if (layout.alignment == 2) group->flags = Ctl::kCentreX;
            }
            container = group;
        }
        add_child(gui, container, child);
        before = &child;
    }
    return result;
}

// Adds a row to the panel and returns its right-hand cell for the caller to fill; the panel owns
// the row.
Ctl* describe(Gui& gui, Ctl* panel, const std::string& label, float fraction) {
    Ctl* row = panel->add<Ctl>();
    row->height = gui.vy(30);
    row->flags = Ctl::kCentreY;
    std::string text = label;
    // "Name" becomes "Name:", while "Name:" and an empty label stay as they are.
    if (!text.empty() && text.back() != ':') text += ':';
    Text* name = row->add<Text>(text, gui.vy(16), theme::kText, Ctl::kCentreY);
    // The label ends where the cell begins: a fraction of 0.4 in a row 500 pixels wide puts both
    // edges at 200.
    name->anchor[2] = fraction;
    Ctl* cell = row->add<Ctl>();
    cell->anchor[0] = fraction;
    cell->offset[2] = 2;
    return cell;
}

}  // namespace game::ui
