#pragma once
// Runs f with the process's standard output sent to /dev/null: the program's
// own lines (launch, slots, arena) stay out of a test's or a benchmark's
// report.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace testkit {

template <class F>
void quietly(F f) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    f();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(null);
    ::close(saved);
}

}  // namespace testkit
