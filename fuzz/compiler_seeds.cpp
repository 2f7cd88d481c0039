// Seeds of the compiler target: script samples as method texts, and sources
// that reach calls, members, finals, switches and interfaces.
#include "seeds.h"
#include "testkit/expect.h"
#include "testkit/script_samples.h"

TARNEK_FUZZ_SEEDS(compiler_fuzz) {
    fuzz::Seeds seeds;
    std::string members, methods;
    for (const auto& sample : testkit::script_samples()) {
        if (sample.name == std::string_view("members")) {
            members = sample.text;
            continue;
        }
        methods += "\x01";
        methods += sample.text;
    }
    seeds.push_back(testkit::bytes(members + methods));
    seeds.push_back(testkit::bytes(
        "int n; float f; CObject::CVector v; interface Other o; int a[];\x01"
        "n = Health(); f = n * 2.5; v.x = f; a[n] += 2; n = o.Get(n) + K + B;"
        "switch (n) { case 1: case A: n++; break; default: f -= 1; }"
        "for (int i = 0, j = 2; i < j; i++, j--) { TRACE(\"i \", i, v.y, IsValid(o)); exSleep(1); }"
        "\x01param int x; rparam int r; return F2(x) + x;"
        "\x01param float x; rparam float r; if (x > 0 && x != 1) return -x; return V.z;"));
    seeds.push_back(testkit::bytes("enum E { P, Q = 5 }; final int L = Q << 2; final CObject::CCoordinateSystem R;"
                                   "R.RotateXDeg(90);\x01int n = L; R; Other::Get(n); exThis().Go(); .F2;"));
    // Many cases, each before a statement of its own: entering the cases
    // once scanned every case per statement. Kept under 4 KB, the longest
    // input the fuzzer makes unless a seed is longer (long inputs slow every
    // run); mutations repeat the pattern.
    std::string cases = "\x01int k; switch (k) {";
    for (int i = 0; i < 500; ++i) cases += "case 0:;";
    seeds.push_back(testkit::bytes(cases + "}"));
    // Code that doubles with each level of nesting, in every method: a few
    // hundred bytes that once compiled to megabytes per method.
    std::string doubling = "n";
    for (int i = 0; i < 15; ++i) doubling = "a[" + doubling + "]++";
    std::string methods_doubling;
    for (int m = 0; m < 7; ++m) methods_doubling += "\x01int a[]; int n; " + doubling + ";";
    seeds.push_back(testkit::bytes(methods_doubling));
    return seeds;
}
