#include "seeds.h"
#include "ui_events.h"

TARNEK_FUZZ_SEEDS(ui_fuzz) {
    using fuzz::ui::Op;
    using fuzz::ui::Script;
    return {
        // Buttons, the edit fields and typing, the slider.
        Script().op(Op::Paint).click(10, 5).click(10, 20).click(10, 40).click(10, 100).text("typed")
            .key(1).key(6).key(0).op(Op::Paint).bytes,
        // The list: clicks, double clicks, keys, type-ahead, the wheel.
        Script().click(150, 10).click(150, 15, 2).key(11).key(8).key(13).key(14).op(Op::Wheel).byte(2)
            .op(Op::Paint).bytes,
        // The combo box's drop-down, then a pick with the keys.
        Script().click(20, 100).op(Op::Paint).key(11).key(2).click(20, 100).click(190, 190).op(Op::Paint).bytes,
        // Dialogs over the page, answered with keys and the mouse.
        Script().dialog(0, "note").dialog(1, "question").dialog(2, "prompt").op(Op::Paint).key(2).key(3)
            .click(100, 100).op(Op::Paint).bytes,
        // Rows with a cycle of parents, then a removal and a resize.
        Script().op(Op::Rows).byte(4).byte(1).byte(0).byte(3).byte(2).key(7).op(Op::Destroy).byte(3)
            .op(Op::Resize).byte(0).byte(0).op(Op::Paint).bytes,
    };
}
