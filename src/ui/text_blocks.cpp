/*
 * Breaks text into lines that fit a pixel width and paints them at an even pitch. Text passes
 * through split_lines and then wrap_paragraph, with wrapped_lines gathering the result. Both
 * widgets keep those lines and paint only them, so wrapping must come before painting: one wraps
 * in fit, the other when its viewer asks for a height.
 */
#include "ui/text_blocks.h"

#include <algorithm>
#include <cmath>

#include "ui/containers.h"
#include "ui/gui.h"
#include "ui/painter.h"

namespace game::ui {

// A backslash not followed by n stays in the line as text. The last piece is pushed even when
// empty, so a text ending in a line feed yields a final empty line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            lines.push_back(std::move(line));
            line.clear();
            ++i;
        } else if (c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

namespace {

bool is_break(char c) { return c == ' ' || c == ',' || c == '.'; }

// Where a line that does not fit is cut: after the last break character
// whose right edge lies before the cut width, else after 10 bytes.
std::size_t cut_point(const std::string& rest, const std::vector<float>& offs, float cut_width) {
    const std::size_t n = rest.size();
    // k counts the leading bytes whose right edge lies before the cut. At 10 pixels a byte and a
    // cut width of 35, "ab cd" gives k = 3; the search back finds the space at index 2 and returns
    // 3, leaving "cd" for the next line.
    std::size_t k = 0;
    while (k < n && offs[k + 1] < cut_width) ++k;
    for (std::size_t i = k; i-- > 0;)
        if (is_break(rest[i])) return i + 1;  // the break character ends the line
    return std::min<std::size_t>(10, n);
}

}  // namespace

std::vector<std::string> wrap_paragraph(const Gui& gui, std::string paragraph, float size, float fit_width,
                                        float cut_width) {
    std::vector<std::string> lines;
    std::string rest = std::move(paragraph);
    for (;;) {
        // The rest is measured again for each line: the hook's widths need
        // not add up byte by byte.
        const std::vector<float> offs = gui.offsets(rest, size);
        const std::size_t n = rest.size();
        // A width of zero or less turns wrapping off. Past this test n is at least 2 and the cut
        // at least 1, so every round shortens the rest and the loop ends.
        if (fit_width <= 0 || fit_width >= offs[n] || n <= 1) {
            lines.push_back(std::move(rest));
            return lines;
        }
        const std::size_t cut = cut_point(rest, offs, cut_width);
        lines.push_back(rest.substr(0, cut));
        rest.erase(0, cut);  // leading spaces of the rest stay
        // The ten-byte fallback can take the whole rest; another round would then add an empty
        // line.
        if (rest.empty()) return lines;
    }
}

std::vector<std::string> wrapped_lines(const Gui& gui, const std::string& text, float size, float width) {
    // A width too small for these margins becomes 0, which leaves every paragraph in one piece.
    const float available = std::max(width - gui.vy(24) - 2 * size, 0.0f);
    std::vector<std::string> lines;
    for (std::string& paragraph : split_lines(text)) {
        auto wrapped = wrap_paragraph(gui, std::move(paragraph), size, available, available - gui.vx(10));
        lines.insert(lines.end(), std::make_move_iterator(wrapped.begin()), std::make_move_iterator(wrapped.end()));
    }
    return lines;
}

float line_gap(float size) { return std::floor((size + 2) / 3); }

float line_pitch(const Gui& gui, float size) { return gui.vy(1) + size + line_gap(size); }

// Adds one more gap below the last line. For size 14 the gap is floor(16 / 3) = 5, so where vy(1)
// is 1, three lines take 3 * 20 + 5 = 65 pixels.
float block_height(const Gui& gui, float size, std::size_t lines) {
    return (size + gui.vy(1) + line_gap(size)) * float(lines) + line_gap(size);
}

TextBlock::TextBlock(Gui& gui, std::string text, float size, int align)
    : Ctl(gui), text(std::move(text)), size(size), align(align) {}

// A fixed width wins over the one offered. Layout reads the height set here, so a changed text
// needs a new fit before the next layout.
void TextBlock::fit(float available) {
    lines = wrapped_lines(gui, text, size, width >= 0 ? width : available);
    height = block_height(gui, size, lines.size());
}

void TextBlock::paint_self(Painter& painter) {
    const float pitch = line_pitch(gui, size);
    const auto [l, t, r, b] = rect;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const float y = t + float(i) * pitch;
        if (align == 2)
            painter.text(lines[i], (l + r) / 2, y, size, colour, true);
        else
            painter.text(lines[i], align == 0 ? l + 1 : l, y, size, colour, false);
    }
}

TextDisplay::TextDisplay(Gui& gui, std::string text, float size, Rgba colour)
    : Ctl(gui), text(std::move(text)), size(size >= 0 ? size : gui.vy(14)), colour(colour) {
    viewer = add<PageViewer>();
    // Wrapped at the viewer's whole width whatever width it asks about: the
    // wrap leaves room for the bar itself, and one width keeps one wrap.
    viewer->height_for = [this](float) {
        wrap(viewer->rect[2] - viewer->rect[0]);
        return block_height(this->gui, this->size, lines.size());
    };
    viewer->content->on_paint = [this](Painter& painter) { paint_lines(painter); };
}

void TextDisplay::set_text(const std::string& s) {
    // The same text again leaves the scroll position alone.
    if (s == text) return;
    text = s;
    wrapped_width = -1;
    viewer->vbar->pos = 0;
    viewer->hbar->pos = 0;
}

void TextDisplay::wrap(float width) {
    // Comparing the text as well catches an assignment to the public field that bypassed set_text.
    if (width == wrapped_width && text == wrapped_text) return;
    wrapped_width = width;
    wrapped_text = text;
    lines = wrapped_lines(gui, text, size, width);
    line_widths.clear();
    max_width = 0;
    for (const std::string& line : lines) {
        line_widths.push_back(gui.text_width(line, size));
        max_width = std::max(max_width, line_widths.back());
    }
}

void TextDisplay::paint_lines(Painter& painter) {
    const float pitch = line_pitch(gui, size);
    const auto& content = viewer->content->rect;
    const float view_width = viewer->viewport[2] - viewer->viewport[0];
    // The block is centred by its widest line whatever align says: a view 200 wide and a widest
    // line of 120 put x0 40 pixels in. With the centre bit each line is centred on x0 + 60,
    // otherwise it starts at x0.
    const float x0 = content[0] + (view_width - max_width) / 2;
    const bool centred = align & kCentreX;
    for (std::size_t i = 0; i < lines.size(); ++i)
        painter.text(lines[i], centred ? x0 + max_width / 2 : x0, content[1] + float(i) * pitch, size, colour,
                     centred);
}

}  // namespace game::ui
