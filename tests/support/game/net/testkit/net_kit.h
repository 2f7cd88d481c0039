#pragma once
// Network tests: network namespaces that a test makes and removes, processes
// it starts and ends by their pid, hosts serviced in bounded loops, and a
// hosted session to announce. Everything runs on loopback addresses.
//
//   TEST(Link, Something) { testkit::run_in_namespace("LinkSomething", 10); }   // net_tests.h
//   TEST(LinkSomething, DISABLED_Run) {   // in a namespace of its own
//       auto server = net::EnetHost::listen(2002, 16, nullptr);
//       ...
//   }
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/net/enet_link.h"
#include "game/net/server_info.h"
#include "game/world/game_object.h"
#include "game/world/session_records.h"
#include "testkit/game_builders.h"
#include "testkit/temp_dir.h"

namespace testkit {

// The interpreter that has pyenet (python3-enet is installed for it).
inline constexpr const char* kSystemPython = "/usr/bin/python3";

// The command that runs this test binary's `child`.DISABLED_Run (no
// namespace); `environment` is words for env(1). testkit/net_tests.h runs
// children in namespaces.
std::string child_command(const std::string& child, const std::string& environment = "");
// The same inside a network namespace of its own (unshare -n, loopback up),
// which ends with it, ended after `seconds`.
std::string namespace_command(const std::string& child, int seconds, const std::string& environment = "");

// A command started in the background (through sh, which execs it), its
// standard output and error in files of its own; ended by its pid only.
class Process {
public:
    explicit Process(const std::string& command);
    ~Process();  // ends it if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Whether it still runs; reaps it when it has ended.
    bool running();
    // Waits at most `ms` for it to end; its exit status, or -1 when it did
    // not end in time or was killed by a signal.
    int wait(int ms);
    // SIGTERM, then SIGKILL after a moment; returns once it is reaped.
    void end();
    std::string out() const { return read_text(dir_ / "out.txt"); }
    std::string err() const { return read_text(dir_ / "err.txt"); }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Two named namespaces joined by a veth pair: 127.0.1.1/24 in the first,
// 127.0.1.2/24 in the second (broadcast 127.0.1.255), route_localnet on, a
// default route over the veth, loopback up, so a broadcast to
// 255.255.255.255 from one reaches the other. Removed, by name, with the
// object.
class VethPair {
public:
    VethPair();
    ~VethPair();
    VethPair(const VethPair&) = delete;
    VethPair& operator=(const VethPair&) = delete;

    bool ok() const { return error_.empty(); }
    // The command that failed while the pair was made.
    const std::string& error() const { return error_; }
    const std::string& name(int side) const { return side == 0 ? a_ : b_; }
    const std::string& device(int side) const { return side == 0 ? va_ : vb_; }
    // "ip netns exec NAME" for one side.
    std::string exec(int side) const;

private:
    std::string a_, b_, va_, vb_;
    std::string error_;
};

// Runs this test binary's `child`.DISABLED_Run inside one side of a pair, as
// a background process.
std::unique_ptr<Process> start_child(const VethPair& pair, int side, const std::string& child,
                                     const std::string& environment = "");

// Services every host (and calls `each` after every round) until `done`
// returns true or `ms` have passed; sleeps a millisecond between rounds.
bool service_until(const std::vector<net::EnetHost*>& hosts, const std::function<bool()>& done, int ms,
                   const std::function<void()>& each = {});

// A server on `port` and `clients` client hosts connected to it over
// 127.0.0.1, every connect event taken; `prepare` sees the server before
// anyone connects. Empty, with the reason in *error, when they did not
// connect within a few seconds.
struct ConnectedHosts {
    std::unique_ptr<net::EnetHost> server;
    std::vector<std::unique_ptr<net::EnetHost>> clients;
    std::vector<net::EnetPeer*> server_side;  // the server's wrapper of each client, in client order
    std::vector<net::EnetPeer*> client_side;  // each client's wrapper of the server
};
ConnectedHosts connect_hosts(std::uint16_t port, std::size_t clients, std::string* error,
                              const std::function<void(net::EnetHost&)>& prepare = {});

// The address 127.0.0.1 with a port.
net::Address loopback(std::uint16_t port);


// A session as the LAN answer reads it: its master description's name, its
// clients, their room and whether it began. Plain records, no world.
struct HostedSession {
    game::GameObject description;
    game::SessionState session;

    HostedSession(const std::string& match, int clients, int max_clients, bool begun = false);
    HostedSession(const HostedSession&) = delete;  // the session names the description
    HostedSession& operator=(const HostedSession&) = delete;
};

// A LAN answer provider as a hosting server installs it: the information of
// `hosted` (may be null) under `options`, with the host's bound port.
std::function<net::Bytes()> lan_answer(const game::NetOptions& options, const qb::Md5Digest& hash,
                                       const game::SessionState* hosted, const net::EnetHost& host,
                                       std::uint32_t session_id);

// A world whose data hold the match "Duel" and a started session of it
// with its own user, as a hosted launch makes it (or, without the master,
// a session that serves no match), with room for `max_clients`.
struct ServedWorld {
    GameFolder folder;
    std::unique_ptr<game::World> world;
    game::SessionState* session = nullptr;

    ServedWorld(bool with_master, int max_clients);
};

// Lower-case hexadecimal of every byte.
std::string hex(const qb::Md5Digest& digest);

// The information of the worked example: protocol 1, "0.0.0", hash bytes
// 0..15, server "Srv", match "M", 2 clients of at most 300, a password, not
// begun, port 2002, session id 7.
game::NetServerInfo example_server_info();

}  // namespace testkit
