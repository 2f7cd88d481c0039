#pragma once
// The peer the script VM is measured against: Lua 5.4 running the same loop
// as the VM benchmarks (s = s + i * 3 for ten million i), timed by itself.
#include <cstdio>

namespace bench {

// Seconds that lua5.4 takes for the loop; 0 when it is not installed.
inline double lua_loop_seconds() {
    static const double seconds = [] {
        std::FILE* p = popen("lua5.4 -e 'local t = os.clock() local s = 0 "
                             "for i = 0, 9999999 do s = s + i * 3 end print(os.clock() - t)' 2>/dev/null",
                             "r");
        if (!p) return 0.0;
        double t = 0;
        if (std::fscanf(p, "%lf", &t) != 1) t = 0;
        pclose(p);
        return t;
    }();
    return seconds;
}

}  // namespace bench
