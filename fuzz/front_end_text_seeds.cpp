#include <string>

#include "seeds.h"

namespace {

std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TARNEK_FUZZ_SEEDS(front_end_text_fuzz) {
    return {
        // A settings file.
        text("Preferences\\Renderer\\Resolution X=1024\r\nPreferences\\Renderer\\Full Screen=1\nno equals sign\n=\n"),
        // A command line, one argument per line, with the environment after it.
        text("Data\n--headless\n600\n--launch\nSample Duel\n--choose\nx,,y,\n--port\n70000\n--lanch\n--frames\n"),
        text("TARNEK_SEED=0x10\nTARNEK_QUIT_SESSION=abc\nTARNEK_DEBUG_STATE=-3\nTARNEK_ADDONS=a;;b\n"
             "TARNEK_PLACE=RobotA:0,200,0@10;RobotB:nan,inf,-inf@3\nMOUSE=0.5,0.25@0;down@3;char x@10;wheel -2@11\n"
             "HOLD=jump@5-9,left_punch@0-10\nTARNEK_SET=a=1;b=;=c;d\n"),
        // The test drivers' switches and a fixed eye.
        text("tab@3;vote@120:RobotB:kick;admin@9:secret;nothing;@5"),
        text("auto:25"),
        text("12,40,x,90"),
        text("100,250"),
        text("0,300,520,0,40,0"),
        // A pictures-folder file.
        text("# user-dirs\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"),
        text("XDG_PICTURES_DIR=/srv/pictures\nXDG_PICTURES_DIR=\"$HOME\"\n"),
    };
}
