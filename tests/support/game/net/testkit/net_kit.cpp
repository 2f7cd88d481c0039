/*
 * Supplies the groundwork for network tests: child processes that run this same test binary, a
 * pair of joined network namespaces, connected ENet hosts, and sample session data. Child commands
 * are built as shell text; Process runs such a command through sh, and start_child first places it
 * on one side of a VethPair. service_until is the polling loop that drives hosts, and
 * connect_hosts uses it to complete its connections.
 */
#include "testkit/net_kit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/references.h"
#include "game/world/world.h"
#include "testkit/app_builders.h"
#include "testkit/command.h"

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;

// Resolved here and not in the shell, where /proc/self would name the process doing the lookup.
std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A sharded run's switches are not passed on: the child's one test would
// fall in another shard and the child would run nothing.
const char* const kNoShards = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_SHARD_STATUS_FILE ";

// The child's test is named DISABLED_Run so that ordinary runs pass over it; the first switch lets
// it run and the filter picks it alone. Each child is therefore a suite of its own name.
std::string child_switches(const std::string& child) {
    return " --gtest_also_run_disabled_tests --gtest_filter=" + child + ".DISABLED_Run";
}

// Runs a command quietly; false when it failed.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

// environment holds NAME=value words. They follow env's options, so env sets them and then runs
// the program; an empty string adds nothing.
std::string child_command(const std::string& child, const std::string& environment) {
    return kNoShards + environment + " " + shell_quote(self_path()) + child_switches(child);
}

std::string namespace_command(const std::string& child, int seconds, const std::string& environment) {
    // "$0" is the argument after the script, here the binary's path, so the path needs no second
    // quoting inside the script. A new network namespace starts with its loopback down, hence the
    // ip command first.
    const std::string inner = "ip link set lo up && exec \"$0\"" + child_switches(child);
    // timeout sends SIGTERM after the given seconds, and SIGKILL 5 seconds later if the command is
    // still there.
    return kNoShards + environment + " timeout -k 5 " + std::to_string(seconds) + " unshare -n sh -c " +
           shell_quote(inner) + " " + shell_quote(self_path());
}

// ---- processes ------------------------------------------------------------------

Process::Process(const std::string& command) {
    // exec makes the command replace the shell, so pid_ is the command itself and the signals in
    // end reach it.
    const std::string line = "exec " + command;
    const std::string out = (dir_ / "out.txt").string();
    const std::string err = (dir_ / "err.txt").string();
    pid_ = fork();
    if (pid_ == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and the stdio buffers inherited from the parent, which
        // would otherwise be run or flushed twice. Codes 126 and 127 follow the shell's use for
        // commands that could not be started.
        if (o < 0 || e < 0) _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

Process::~Process() {
    if (running()) end();
}

// Also collects the exit status. Once the child is reaped its number may be used again, so pid_
// becomes -1 and no later call can wait for or signal a stranger. A child ended by a signal gives
// status -1.
bool Process::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    status_ = done == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
}

// A result of -1 means either that time ran out or that the child had no normal exit; pid_ is
// still positive only in the first case.
int Process::wait(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (running()) {
        if (Clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

void Process::end() {
    if (!running()) return;
    kill(pid_, SIGTERM);
    // Checking pid_ tells the two meanings of -1 apart: a child that died from SIGTERM is already
    // reaped and must not be signalled again.
    if (wait(2000) == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        // This wait may block, because SIGKILL cannot be ignored; it keeps the child from staying
        // behind as a zombie.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

// ---- two namespaces -------------------------------------------------------------

VethPair::VethPair() {
    // The process number keeps tests running at once from sharing names. Linux allows 15
    // characters in an interface name, and process 12345 gives tnk12345va, which has 10.
    const std::string id = "tnk" + std::to_string(getpid());
    a_ = id + "a";
    b_ = id + "b";
    va_ = id + "va";
    vb_ = id + "vb";
    // Removes leftovers of an earlier process with the same number; normally there are none, so
    // errors are dropped.
    std::system(("ip netns del " + a_ + " 2>/dev/null; ip netns del " + b_ + " 2>/dev/null").c_str());
    std::vector<std::string> steps = {
        "ip netns add " + a_,
        "ip netns add " + b_,
        "ip link add " + va_ + " netns " + a_ + " type veth peer name " + vb_ + " netns " + b_,
    };
    const char* const address[2] = {"127.0.1.1/24", "127.0.1.2/24"};
    for (int side = 0; side < 2; ++side) {
        const std::string& ns = name(side);
        const std::string& dev = device(side);
        steps.push_back("ip -n " + ns + " addr add " + address[side] + " broadcast 127.0.1.255 dev " + dev);
        // These are loopback addresses on a real device. Without route_localnet the kernel would
        // drop their packets as invalid.
        steps.push_back("ip netns exec " + ns + " sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf." +
                        dev + ".route_localnet=1");
        steps.push_back("ip -n " + ns + " link set lo up");
        steps.push_back("ip -n " + ns + " link set " + dev + " up");
        // Comes after the link is up, since the kernel refuses a route through a device that is
        // down.
        steps.push_back("ip -n " + ns + " route add default dev " + dev);
    }
    // Stops at the first failure, as later steps build on earlier ones. The names are already set,
    // so the destructor still removes whatever was made.
    for (const std::string& step : steps) {
        if (run(step)) continue;
        error_ = "failed: " + step;
        return;
    }
}

VethPair::~VethPair() {
    // The veth pair goes with its namespaces.
    if (!a_.empty()) std::system(("ip netns del " + a_ + " 2>/dev/null").c_str());
    if (!b_.empty()) std::system(("ip netns del " + b_ + " 2>/dev/null").c_str());
}

std::string VethPair::exec(int side) const { return "ip netns exec " + name(side); }

std::unique_ptr<Process> start_child(const VethPair& pair, int side, const std::string& child,
                                     const std::string& environment) {
    return std::make_unique<Process>(pair.exec(side) + " " + child_command(child, environment));
}

// ---- hosts ----------------------------------------------------------------------

bool service_until(const std::vector<net::EnetHost*>& hosts, const std::function<bool()>& done, int ms,
                   const std::function<void()>& each) {
    // done is tested after servicing and before the deadline, so it gets at least one look even
    // when ms is 0, and a success in the last round still counts.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        for (net::EnetHost* host : hosts)
            if (host) host->service();
        if (each) each();
        if (done()) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

net::Address loopback(std::uint16_t port) {
    net::Address a;
    net::resolve("127.0.0.1", port, a, nullptr, true);
    return a;
}

ConnectedHosts connect_hosts(std::uint16_t port, std::size_t clients, std::string* error,
                              const std::function<void(net::EnetHost&)>& prepare) {
    ConnectedHosts c;
    c.server = net::EnetHost::listen(port, 16, error);
    if (!c.server) return {};
    // Runs before any client exists, so the server is set up before the first connection reaches
    // it.
    if (prepare) prepare(*c.server);
    for (std::size_t i = 0; i < clients; ++i) {
        c.clients.push_back(net::EnetHost::connect(loopback(port), error));
        if (!c.clients.back()) return {};
        c.client_side.push_back(c.clients.back()->peers().at(0));
    }
    std::vector<net::EnetPeer*> accepted;
    std::size_t client_connects = 0;
    // Empties every event queue on each round and keeps only the connects. Both ends are counted,
    // because they learn of the connection at different moments.
    const auto take = [&] {
        for (net::EnetHost::Event e; c.server->poll(e);)
            if (e.kind == net::EnetHost::Event::kConnect) accepted.push_back(e.peer);
        for (auto& client : c.clients)
            for (net::EnetHost::Event e; client->poll(e);)
                if (e.kind == net::EnetHost::Event::kConnect) ++client_connects;
    };
    std::vector<net::EnetHost*> hosts = {c.server.get()};
    for (auto& client : c.clients) hosts.push_back(client.get());
    const bool connected = service_until(hosts, [&] {
        take();
        return accepted.size() == clients && client_connects == clients;
    }, 5000);
    if (!connected) {
        if (error) *error = std::to_string(accepted.size()) + " of " + std::to_string(clients) + " clients connected";
        return {};
    }
    // The server may accept clients in another order than they were made. Matching each peer's
    // port with the client's own puts server_side in client order, so index i names the same
    // connection in both lists. If clients on ports 5001 and 5002 are accepted in reverse,
    // server_side still begins with 5001.
    for (auto& client : c.clients)
        for (net::EnetPeer* p : accepted)
            if (p->address().port == client->port()) c.server_side.push_back(p);
    return c;
}

// ---- what a server announces ----------------------------------------------------

HostedSession::HostedSession(const std::string& match, int clients, int max_clients, bool begun) {
    description.name = match;
    // The session points at this object's own description, so it is only usable while this object
    // stays alive and in place.
    session.master_description = &description;
    for (int i = 0; i < clients; ++i) session.clients.push_back(std::make_unique<game::SessionClient>());
    session.max_player_clients = max_clients;
    session.begun = begun;
}

std::function<net::Bytes()> lan_answer(const game::NetOptions& options, const qb::Md5Digest& hash,
                                       const game::SessionState* hosted, const net::EnetHost& host,
                                       std::uint32_t session_id) {
    // Options and hash are copied, but hosted and host are only referred to and must outlive the
    // function. The answer is built anew on each call, so it shows the session as it is then.
    return [options, hash, hosted, &host, session_id] {
        return game::encode_server_info(game::lan_server_info(options, hash, hosted, host.port(), session_id));
    };
}

game::NetServerInfo example_server_info() {
    game::NetServerInfo info;
    info.protocol_version = 1;
    info.engine_version = "0.0.0";
    // Every hash byte differs from its neighbours, so a shifted or reversed copy would show.
    for (std::size_t i = 0; i < info.data_hash.size(); ++i) info.data_hash[i] = std::uint8_t(i);
    info.server_name = "Srv";
    info.match = "M";
    info.clients = 2;
    // 300 is 0x012C, which does not fit in one byte, so a count cut short would come back as 44.
    info.max_clients = 300;
    info.password_required = true;
    info.session_begun = false;
    info.port = 2002;
    info.session_id = 7;
    return info;
}

ServedWorld::ServedWorld(bool with_master, int max_clients) {
    add_match_file(folder, "Match", {});
    world = make_world(folder);
    qb::ObjectRef master;
    // Searches the objects of every loaded file. There is no early exit, so the last match would
    // win if there were several.
    for (const auto& [key, file] : world->data.files)
        for (std::uint32_t i = 0; i < file->objects.size(); ++i)
            if (file->objects[i].class_path == "Description\\SessionMaster") master = {file.get(), i};
    const std::vector<qb::ObjectRef> sessions = game::passive_references(world->data, master);
    // Starts the first session that the master refers to, so the match must supply at least one.
    session = game::start_session(*world, {sessions.front()});
    if (with_master) session->master_description = world->global_object(master);
    session->max_player_clients = max_clients;
    game::add_client(*world, true, "User");
}

std::string hex(const qb::Md5Digest& digest) {
    std::string out;
    char two[3];
    for (const std::uint8_t b : digest) {
        // The zero in %02x keeps each byte at two digits, so 0x0A gives 0a and not a; the third
        // char of the buffer is for the terminator.
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

}  // namespace testkit
