/*
 * Supplies script source text in two forms: a fixed table of handwritten samples, and a generator
 * that repeats a numbered block of statements until the text is long enough. Neither depends on
 * outside state, so callers get the same bytes on every run.
 */
#include "testkit/script_samples.h"

namespace testkit {

namespace {

// The texts are raw literals, so backslashes and quotes reach the parser as written, and the
// sequence of a closing parenthesis and a double quote would end a text early. Comments inside a
// literal are part of the sample.
constexpr ScriptSample kSamples[] = {
    {"members", R"(// Tuning for the brawler.
final int MAX_COMBO = 4;
final float DASH_SPEED = 12.5f, TURN_RATE = .35;
final string TAUNT = "Come on!\n\tHit me \"if you can\"";
final CObject::CTimer cooldown = "1500";
instance CVector home;
replicate int health = 100, stamina;
interface IFighter partner;
CObject::CSingleDimensionReferenceArray targets;
int hits[];
bool blocking = false;
enum Stance { Idle, Guard = 2, Lunge, Stagger, };
enum Flags { None = 0, Airborne = 0x1, Blocking = 0X2, Stunned = 1 << 2 }
)"},
    {"state", R"(inherit Fighter.Base;
param CCreature self;
float t = 0;
while (self.IsAlive()) {
    t += GetFrameTime() * 0.001;
    if (t > 2.0 && !self.IsBusy()) {
        self.CommandMoveTo(home, DASH_SPEED);
        t = 0;
    } else if (stamina < 10)
        stamina++;
    else
        Sleep(50);
}
return;
)"},
    {"function", R"(param int damage;
param CObject source;
rparam bool killed;
int dealt = damage > health ? health : damage;
health -= dealt;
killed = health <= 0;
switch (stance) {
case Guard:
    dealt /= 2;
    break;
case Lunge: case Stagger:
    dealt = (dealt * 3) >> 1;
    break;
default:
    ;
}
for (int i = 0; i < hits.GetSize(); i++) {
    if (hits[i] == 0) {
        hits[i] = dealt;
        break;
    }
    continue;
}
return killed;
)"},
    {"expressions", R"(param string name;
rparam int code;
code = (int) name.GetLength() + 'A';
byte mask = (byte)(code & 0xFF) ^ ~0x0F;
CVector v = (CVector) self.GetPosition();
float d = (float) -v.z, e = 1e-3, f = 2.5E+2f;
code |= Flags::Blocking;
code = code % 7 == 0 ? .Next(code) : CStance::Idle;
for (i = 0, j = 10; i < j; i++, j--) code += i * j;
do { code--; } while (code > 100 || code != -1 && (code << 2) >= 8);
if (name == "" || null == partner) return code;
Print("Hello, " "world: " + name);
)"},
    {"handler", R"(/* OnTouch: push whatever touches us
   back where it came from. */
param CObject other;
if (other == null) return;
CCreature c = (CCreature) other;
c.ApplyImpulse(CVector(0, 1.5e2, -2.0E-1));
targets[targets.GetSize() - 1]++;
--count;
x = y = z = 0;
a *= 2; b /= 3; c2 %= 4; d &= 5; e |= 6; f ^= 7; g -= 8;
ready = !done && ~mask != 0;
Game::Session::Notify(other, 'x', "touch");
for (;;) { if (Poll()) break; Sleep(10); }
}
)"},
};

}  // namespace

// The span views a constant table with static storage, so it and the views in it stay valid for
// the whole run.
std::span<const ScriptSample> script_samples() { return kSamples; }

std::string generated_script(std::size_t min_bytes) {
    std::string out = "param CCreature self;\nrparam int total;\nint values[];\n";
    // The size is checked only before a block, so the text ends after a whole block and may run
    // past min_bytes. The three opening lines are 54 bytes long; a min_bytes of 54 or less returns
    // just these.
    for (int k = 0; out.size() < min_bytes; ++k) {
        // The block number goes into names and literals, so the blocks differ: block 3 tests
        // count3 > 3 and declares its own loop variable i3, which keeps the loop names distinct
        // within the one method.
        const std::string n = std::to_string(k);
        out += "// block " + n + "\n";
        out += "if (count" + n + " > " + n + " && !self.IsBusy()) {\n    total += values[" + n + "] * (" + n +
               " + 1) - offsets.Get(" + n + " % 7);\n} else {\n    Print(\"step " + n + ": \" + self.GetName());\n}\n";
        out += "for (int i" + n + " = 0; i" + n + " < " + n + "; i" + n + "++) {\n    sum = sum + (float) i" + n +
               " * 0.5 - Lookup(i" + n + ", \"key\", CVector(1.0, 2.0, 3.0)).x;\n}\n";
        // The decimal digits of n are reused after 0x, which is valid because each is also a hex
        // digit: block 10 writes 0x10, which reads as 16. The unparenthesised ~, << and | leave
        // the grouping to operator precedence.
        out += "switch (mode) {\ncase " + n + ":\n    x = y ? " + n + " : -" + n + ";\n    break;\ndefault:\n    z = ~" +
               n + " << 2 | 0x" + n + ";\n}\n";
    }
    return out;
}

}  // namespace testkit
