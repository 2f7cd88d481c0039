#pragma once
// Multi-line text: splitting into paragraphs, wrapping to a pixel width,
// and the two widgets that show wrapped text. Texts are bytes; wrapping
// works on bytes.
#include <string>
#include <vector>

#include "ui/widget.h"

namespace game::ui {

class PageViewer;

// Paragraphs at line feeds and at the two characters backslash and n (as
// the data writes line breaks); carriage returns are dropped. Always at
// least one line.
std::vector<std::string> split_lines(const std::string& text);
// Every paragraph wrapped to what is left of width beside a scroll bar.
std::vector<std::string> wrapped_lines(const Gui& gui, const std::string& text, float size, float width);
// Lines of at most fit_width, cut at a space, comma or period before
// cut_width where there is one, else every 10 bytes.
std::vector<std::string> wrap_paragraph(const Gui& gui, std::string paragraph, float size, float fit_width,
                                        float cut_width);

// Line pitch and block height of the text widgets.
float line_gap(float size);
float line_pitch(const Gui& gui, float size);
float block_height(const Gui& gui, float size, std::size_t lines);

// A block whose height follows its text once fitted.
class TextBlock : public Ctl {
public:
    // align: 0 left with a 1-pixel indent, 1 left, 2 centred.
    TextBlock(Gui& gui, std::string text, float size, int align);

    std::string text;
    float size;
    Rgba colour = kWhite;
    int align;
    std::vector<std::string> lines;

    void paint_self(Painter& painter) override;
    void fit(float width) override;
};

// A read-only text area that scrolls vertically.
class TextDisplay : public Ctl {
public:
    // A negative or NaN size gives vy(14).
    TextDisplay(Gui& gui, std::string text, float size, Rgba colour = theme::kText);

    std::string text;
    float size;
    Rgba colour;
    int align = kCentreX;  // 4: each line centred in the block of lines
    PageViewer* viewer;
    std::vector<std::string> lines;
    std::vector<float> line_widths;
    float max_width = 0;
    float wrapped_width = -1;  // -1 forces the next wrap
    std::string wrapped_text;

    // A new text shows from its top.
    void set_text(const std::string& s);
    // Re-wraps only when the width or the text changed.
    void wrap(float width);

private:
    void paint_lines(Painter& painter);
};

}  // namespace game::ui
