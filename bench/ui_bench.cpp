// The menu toolkit, measuring with a font read from data as the front end's
// hook does. A page with a 2,000-row list and a text display: one mouse
// move with the frame's paint (two layouts, the hit, the draw items), whose
// target is 2 ms; its peer is the measuring alone that every layout of the
// list must do (each shown row once). Wrapping 5,000 characters, whose
// target is 0.5 ms; its peer is one measuring of the whole text, the least
// a wrap can do. "ratio" is the toolkit's time over its peer's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "testkit/ui_kit.h"
#include "ui/containers.h"
#include "ui/gui.h"
#include "ui/list.h"
#include "ui/text_blocks.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::string prose(std::size_t length) {
    static const char* const words[] = {"robots", "fight", "in", "the", "arena,", "and", "a", "pilot's",
                                        "choice", "of", "moves", "decides", "each", "round."};
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i) {
        text += words[(i * 7 + i / 3) % std::size(words)];
        text += i % 23 == 22 ? "\n" : " ";
    }
    text.resize(length);
    return text;
}

struct Page {
    testkit::TestFont font;
    testkit::UiHost host{1024, 768};
    int measures = 0;
    game::ui::Gui gui{host};
    game::ui::List* list;
    std::vector<game::ui::DrawItem> items;

    Page() {
        auto measure = testkit::font_offsets(host, font.font());
        host.char_offsets = [this, measure](const std::string& text, float size) {
            ++measures;
            return measure(text, size);
        };
        list = gui.root->add<game::ui::List>();
        list->anchor = {0, 0, 0.5f, 1};
        std::vector<game::ui::List::Row> rows(2000);
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i].cells = {"Entry " + std::to_string(i) + " of the list"};
        list->set_rows(std::move(rows));
        auto* display = gui.root->add<game::ui::TextDisplay>(prose(5000), -1.0f);
        display->anchor = {0.5f, 0, 1, 1};
        frame(0.1f);
    }

    // A mouse move over the list and the frame it leads to.
    void frame(float y) {
        gui.mouse_move(0.25f, y);
        items.clear();
        gui.paint(items);
        gui.paint_over(items);
    }
};

void BM_ListPageMouseMove(benchmark::State& state) {
    Page page;
    clock_type::duration ours{}, peer{};
    std::size_t n = 0;
    const int measures_before = page.measures;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        page.frame(n % 2 ? 0.1f : 0.3f);
        const auto t1 = clock_type::now();
        // The peer: each shown row measured once, as one layout must.
        for (const auto& row : page.list->rows) benchmark::DoNotOptimize(page.gui.text_width(row.cells[0], 20));
        const auto t2 = clock_type::now();
        ours += t1 - t0;
        peer += t2 - t1;
        ++n;
    }
    const double moves = double(n);
    state.counters["ms_per_move"] = std::chrono::duration<double, std::milli>(ours).count() / moves;
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(peer).count();
    // Rows measured per move: two layouts (the move's and the paint's), each
    // row once per layout, and nothing for the display's unchanged text.
    state.counters["measures_per_move"] =
        double(page.measures - measures_before - int(page.list->rows.size() * n)) / moves;
    state.counters["items"] = double(page.items.size());
}
BENCHMARK(BM_ListPageMouseMove)->Unit(benchmark::kMicrosecond);

void BM_Wrap5000(benchmark::State& state) {
    testkit::TestFont font;
    testkit::UiHost host(1024, 768);
    host.char_offsets = testkit::font_offsets(host, font.font());
    const game::ui::Gui gui(host);
    const std::string text = prose(5000);
    const float size = gui.vy(14);
    clock_type::duration ours{}, peer{};
    std::size_t lines = 0, n = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        const auto wrapped = game::ui::wrapped_lines(gui, text, size, 600);
        const auto t1 = clock_type::now();
        benchmark::DoNotOptimize(gui.offsets(text, size));
        const auto t2 = clock_type::now();
        lines = wrapped.size();
        ours += t1 - t0;
        peer += t2 - t1;
        ++n;
    }
    state.counters["ms_per_wrap"] = std::chrono::duration<double, std::milli>(ours).count() / double(n);
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(peer).count();
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_Wrap5000)->Unit(benchmark::kMicrosecond);

}  // namespace
