// A page of every widget driven by a script of input events, layouts,
// paints, dialogs, removals and new list rows. Findings: a crash, a
// sanitizer report, a hang, or a layer that keeps growing (its trash, its
// dialogs or its draw items beyond what the script made).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testkit/ui_kit.h"
#include "ui/buttons.h"
#include "ui/containers.h"
#include "ui/dialogs.h"
#include "ui/edit.h"
#include "ui/gui.h"
#include "ui/list.h"
#include "ui/slider.h"
#include "ui/text_blocks.h"
#include "ui_events.h"

namespace {

using namespace game::ui;
using fuzz::ui::Op;

// Reads the script without copying it, so the input must outlive the reader. Past the end byte()
// gives 0 and bytes() returns a shorter string, so an op that is cut off still runs with zero
// operands, and play() stops before the next one.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string bytes(std::size_t n) {
        std::string s;
        while (n-- > 0 && more()) s += char(byte());
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_, at_ = 0;
};

// Aborting makes the fuzzer keep the input as a crash, with the reason on stderr.
void fail(const char* what) {
    std::fprintf(stderr, "ui_fuzz: %s\n", what);
    std::abort();
}

// What the page's handlers point at lives here, beside the layer.
struct Page {
    // The host must stay declared before the layer, which is constructed from it and, as members
    // go in reverse order, is destroyed before it.
    testkit::UiHost host{800, 600};
    Gui gui{host};
    int radio = 0, check = 1, combo_index = 1, checked_row = 0;
    float volume = 0.5f;
    List* list = nullptr;
    TextDisplay* display = nullptr;
    std::vector<Ctl*> pinned;  // widgets that the page's handlers point at
    // Counts each dialog before it opens and is not lowered when one closes, so it is an upper
    // bound for the popups that play() checks. A new handler that opens a dialog must count it
    // too.
    int dialogs_opened = 0;

    // Puts a stack of controls in the left half, and the list, the text display and the page
    // viewer down the right half. Handlers capture this and raw widget pointers, so the page must
    // stay at one address.
    explicit Page(const qb::World* images) {
        host.data = images;
        Ctl& root = *gui.root;
        auto* stack = root.add<Stack>();
        stack->anchor = {0, 0, 0.5f, 1};
        stack->spacing = 2;
        for (int i = 0; i < 4; ++i) {
            auto* b = stack->add<Button>("button " + std::to_string(i), Button::Type(i));
            b->height = 30;
            b->toggle = i >= 2;
            b->bound = i == 2 ? &radio : i == 3 ? &check : nullptr;
            // The hotkeys run from 'a' to 'd'. A script reaches 'a' and 'b' through kKeys, and the
            // others as raw codes 99 and 100, which lie past the table's 18 entries.
            b->hotkeys = {'a' + i};
        }
        auto* self_destroying = stack->add<Button>("gone", Button::Push);
        self_destroying->height = 30;
        // The button is destroyed while its own click handler is still running.
        self_destroying->on_click = [self_destroying] { self_destroying->destroy(); };
        auto* opener = stack->add<Button>("ask", Button::Push);
        opener->height = 30;
        opener->on_click = [this] {
            ++dialogs_opened;
            gui.confirm("Sure?", "Really?", [this](bool yes) { check = yes; });
        };
        stack->add<Edit>("edit me", 12, false)->height = 30;
        stack->add<Edit>("-12", -1, true)->height = 30;
        stack->add<Slider>(&volume)->height = 20;
        stack->add<Combo>(std::vector<std::string>{"low", "medium", "high"}, &combo_index)->height = 25;
        stack->add<Text>("label", 14.0f, kWhite, 6)->height = 20;
        auto* overlay = stack->add<ButtonOverlay>();
        overlay->height = 40;
        overlay->add<Button>("in overlay", Button::Push);

        list = root.add<List>();
        list->anchor = {0.5f, 0, 1, 0.5f};
        list->title = "List";
        list->on_select = [this](int row) {
            if (row == 3) set_rows(5, nullptr);  // replaces the rows from inside the list's handler
        };
        list->on_activate = [this](int) {
            ++dialogs_opened;
            gui.user_information("", "activated", {}, nullptr);
        };
        set_rows(30, nullptr);

        display = root.add<TextDisplay>("A text display\nwith lines that wrap, and more.", -1.0f);
        display->anchor = {0.5f, 0.5f, 1, 0.75f};

        auto* viewer = root.add<PageViewer>();
        viewer->anchor = {0.5f, 0.75f, 1, 1};
        auto* box = viewer->content->add<AutoSize>();
        box->fit_y = 2;
        box->fit_x = 1;
        box->add<TextBlock>("a block of text in a box", 14.0f, 2);
        // The box is fitted to the width on offer before its height is read, and a negative height
        // counts as 0.
        viewer->height_for = [box](float w) {
            box->fit(w);
            return std::max(box->height, 0.0f);
        };
        // The box that height_for captures needs no entry of its own: it lies inside the viewer,
        // and is_pinned() also covers what is inside a pinned widget.
        pinned = {list, display, viewer};
        auto* canvas = viewer->content->add<Canvas>();
        canvas->offset = {0, 200, -1, -1};
        canvas->width = canvas->height = 50;
        canvas->on_mouse_down = [canvas](float, float, int) { canvas->hidden = true; };
    }

    // Rows with parents from the script: cycles and self-links included.
    void set_rows(int count, Reader* in) {
        std::vector<List::Row> rows(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            auto& r = rows[std::size_t(i)];
            r.cells = {std::string(1, char('a' + i % 26)) + std::to_string(i), "second"};
            const int stored = in ? in->byte() : 255;
            // Without a script, rows 0 to 2 are roots and rows 3 to 5 hang under row 0. A scripted
            // byte is reduced to 0..count, so with 5 rows a stored 5 names a parent one past the
            // last row.
            r.parent = !in ? i / 3 - 1 : stored == 255 ? -1 : stored % (count + 1);
            r.enabled = i % 4 != 1;
            if (i == 2) r.check = &checked_row;
        }
        // Scripted rows form a tree only when their count is even; odd counts give a flat list the
        // same parent values.
        list->tree = !in || count % 2 == 0;
        list->set_rows(std::move(rows));
    }

    // The page keeps what its handlers point at, as a real page does.
    bool is_pinned(Ctl* w) const {
        // Tested both ways, because destroying an ancestor would take the pinned widget along, and
        // a descendant may be what a handler holds.
        for (Ctl* p : pinned)
            if (p->inside(w) || w->inside(p)) return true;
        return false;
    }

    // The walk takes the last child first, so 0 is the root's last child. The root is neither
    // counted nor returned, and an index past the last widget gives null.
    Ctl* nth_widget(int n) {
        std::vector<Ctl*> todo{gui.root.get()};
        while (!todo.empty()) {
            Ctl* w = todo.back();
            todo.pop_back();
            if (w != gui.root.get() && n-- == 0) return w;
            for (auto& c : w->children) todo.push_back(c.get());
        }
        return nullptr;
    }
};

// Runs one op per step and checks the layer's growth after each. The limit of 4000 steps bounds
// the time that a long input can take.
void play(Page& page, Reader& in) {
    Gui& gui = page.gui;
    std::uint32_t clock = 0;
    page.host.system_time = [&clock] { return clock; };
    std::vector<DrawItem> items;
    for (int step = 0; in.more() && step < 4000; ++step) {
        switch (Op(in.byte() % std::uint8_t(Op::Count))) {
        case Op::Move: {
            // Byte 0 gives -0.1, 20 gives 0, 220 gives 1 and 255 gives 1.175, so both edges can be
            // crossed.
            const float x = float(in.byte()) / 200 - 0.1f, y = float(in.byte()) / 200 - 0.1f;
            gui.mouse_move(x, y);
            break;
        }
        case Op::Press: gui.mouse_button(true, 1 + in.byte() % 3); break;
        case Op::Release: gui.mouse_button(false, 1); break;
        case Op::Key: {
            const std::uint8_t k = in.byte();
            gui.key(k < std::size(fuzz::ui::kKeys) ? fuzz::ui::kKeys[k] : k);
            break;
        }
        case Op::Text: gui.text(in.bytes(in.byte() % 17)); break;
        case Op::Wheel: gui.wheel(int(in.byte() % 9) - 4); break;
        case Op::Paint:
            items.clear();
            gui.paint(items);
            gui.paint_over(items);
            if (items.size() > 20000) fail("draw items keep growing");
            break;
        case Op::Resize:
            page.host.window_width = in.byte() * 8;
            page.host.window_height = in.byte() * 8;
            break;
        case Op::Dialog: {
            const int kind = in.byte() % 3;
            const std::string text = in.bytes(in.byte() % 64);
            // The operands are already read at this point, so a refused dialog still uses up its
            // bytes and the next op starts where the script meant it to.
            if (gui.popups.size() >= 8) break;  // keeps the script's cost linear
            ++page.dialogs_opened;
            // The callbacks may run many steps later. They use the display without a check, which
            // holds because it is pinned against Destroy.
            if (kind == 0) gui.user_information(text, text, {}, [&page] { page.display->set_text("closed"); });
            if (kind == 1) gui.confirm(text, text, [&page](bool yes) { page.check = yes; });
            if (kind == 2) gui.get_string(text, text, [&page](bool, const std::string& s) { page.display->set_text(s); });
            break;
        }
        case Op::Destroy: {
            Ctl* w = page.nth_widget(in.byte());
            if (w && !page.is_pinned(w)) w->destroy();
            break;
        }
        case Op::Rows: page.set_rows(in.byte() % 40, &in); break;
        case Op::SetText: page.display->set_text(in.bytes(in.byte() % 200)); break;
        case Op::Shift: page.host.shift = !page.host.shift; break;
        case Op::Clock: clock += in.byte() * 8u; break;
        // The modulo above keeps this value from occurring.
        case Op::Count: break;
        }
        if (gui.popups.size() > std::size_t(page.dialogs_opened)) fail("more dialogs than were opened");
        if (gui.discarded.size() > 64) fail("the trash keeps growing");
    }
    // The clock function refers to a local of this function, while the page lives on in the
    // caller, so it must be cleared before returning.
    page.host.system_time = nullptr;
}

}  // namespace

// The images are built once and shared by all inputs, while the page and the reader are new for
// each, so no widget state carries over from one input to the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const testkit::ImageWorld images = testkit::toolkit_images();
    Page page(images.get());
    Reader in(data, size);
    play(page, in);
    return 0;
}
