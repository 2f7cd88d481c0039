#include "app/stop_signals.h"

#include <atomic>
#include <csignal>

namespace app {

namespace {

// Lock-free, so that the handler may store to it.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_signal(int) { g_stop.store(true, std::memory_order_relaxed); }

}  // namespace

void install_stop_signals() {
    g_stop.store(false, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Restarting keeps the run's reads and sleeps from failing with EINTR;
    // the handler gives way to the default action after the first signal.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

bool stop_requested() { return g_stop.load(std::memory_order_relaxed); }

void clear_stop_request() { g_stop.store(false, std::memory_order_relaxed); }

}  // namespace app
