// The sample duel in two worlds, one the server and one a client, with the
// fighters' states handed across by hand as network play would carry them:
// the client's fighters, put off their places at the start, are brought
// back to the server's and follow them within the lag (without the states
// they end some 150 to 250 units away).
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "app/game_view.h"
#include "app/launch.h"
#include "game/net/net_game.h"
#include "game/record/net_timelines.h"
#include "game/record/record_port.h"
#include "game/record/state_settings.h"
#include "game/world/session_records.h"
#include "testkit/quietly.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"
#include "ui/app_manager.h"

namespace {

using game::GameObject;
using game::NetRole;

// The duel launched headless in one world, its fighters networked in a role.
struct Duel {
    game::World world;
    game::ui::AppManager apps{world};
    render::RenderOptions switches;
    app::GameView view{world, switches};
    std::int32_t port = 0;
    game::NetGame net{world};
    app::Launcher launcher{world, apps, port, net};

    // `networked_first`: the world is networked before the launch, as a
    // hosted match is, so the slots' control reaches the robots as they
    // are made.
    Duel(const std::filesystem::path& data, NetRole role, bool networked_first = false) : world(data) {
        world.all_ai = true;
        view.wire_session();
        game::install_record_port(world);
        if (networked_first) game::net_managers_begin(world, role, nullptr);
        testkit::quietly([&] { launcher.launch(*app::find_master(world.data, "Sample Duel"), true); });
        game::net_managers_begin(world, role, world.current_session.get());
    }
    ~Duel() { game::net_managers_end(world); }
    Duel(const Duel&) = delete;
    Duel& operator=(const Duel&) = delete;

    std::vector<GameObject*> fighters() {
        std::vector<GameObject*> out;
        for (GameObject* f : world.fighters())
            if (!f->destroyed && f->creature_registered) out.push_back(f);
        return out;
    }
};

float distance(const GameObject* a, const GameObject* b) {
    float d = 0;
    for (int i = 9; i < 12; ++i) d += (a->local.m[i] - b->local.m[i]) * (a->local.m[i] - b->local.m[i]);
    return std::sqrt(d);
}

TEST(NetFighters, TheClientsFightersFollowTheServersWithinTheLag) {
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path() / "data");
    Duel server(dir.path() / "data", NetRole::kServer);
    Duel client(dir.path() / "data", NetRole::kClient);
    constexpr int kDelay = 2;  // frames between a capture and its arrival
    constexpr float kLagMs = 20.0f * kDelay;
    std::deque<std::vector<std::pair<std::uint32_t, game::NetState>>> in_flight;
    bool moved = false;
    testkit::quietly([&] {
        for (int f = 1; f <= 200; ++f) {
            server.world.tick(20);
            std::vector<std::pair<std::uint32_t, game::NetState>> sent;
            for (GameObject* fighter : server.fighters()) {
                server.world.replay->register_state(fighter, {});
                game::NetState s;
                if (game::net_newest_state(server.world, fighter, s))
                    sent.emplace_back(game::net_server_id(server.world, fighter), std::move(s));
            }
            in_flight.push_back(std::move(sent));

            client.world.tick(20);
            game::net_set_lag(client.world, kLagMs, nullptr);
            if (f == 1) {
                for (const game::NetManager& m : game::net_managers(server.world))
                    game::net_link(client.world, m.server_id, m.name);
            }
            if (!moved && f == 5) {
                // Put the client's fighters off their places.
                for (GameObject* fighter : client.fighters()) fighter->local.m[9] += 50.0f;
                moved = true;
            }
            if (in_flight.size() > kDelay) {
                for (const auto& [id, s] : in_flight.front())
                    if (GameObject* owner = game::net_owner(client.world, id))
                        game::net_receive_state(client.world, owner, s, kLagMs);
                in_flight.pop_front();
            }
        }
    });
    const std::vector<GameObject*> ours = server.fighters();
    const std::vector<GameObject*> theirs = client.fighters();
    ASSERT_EQ(ours.size(), 2u);
    ASSERT_EQ(theirs.size(), 2u);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(game::net_server_id(server.world, ours[i]), game::net_server_id(client.world, theirs[i]));
        EXPECT_LT(distance(ours[i], theirs[i]), 5.0f) << ours[i]->name;
    }
    const game::NetCounters n = game::net_counters(client.world);
    // The robots' states are placed with the lag: one that matches the
    // client's own is taken in as it stands, the others are inserted and
    // rolled back to. None is left out.
    EXPECT_GT(n.received, 300u);
    EXPECT_EQ(n.inserted + n.matched + n.same, n.received);
    EXPECT_GT(n.inserted, 100u);
    EXPECT_GT(n.matched, 100u);
    EXPECT_GT(n.rollbacks, 100u);
}

int health(game::World& world, GameObject* robot) {
    const game::World::ObjectValue* v = world.object_value(robot, "Health");
    return v ? int(v->word) : -1;
}

// The server plays the first robot and a client the second, the computer
// driving each on its own machine; each machine's newest states go to the
// other two frames later (the server's of the client's robot only when it
// corrects it). The blows each machine strikes reach the other's robot
// there, only the server knocks a robot out, and both machines end the
// match with the same result and the same health on each robot.
TEST(NetFighters, BlowsReachTheOtherMachineAndBothSeeTheSameEnd) {
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path() / "data");
    Duel server(dir.path() / "data", NetRole::kServer, true);
    Duel client(dir.path() / "data", NetRole::kClient, true);
    const std::vector<GameObject*> ours = server.fighters(), theirs = client.fighters();
    ASSERT_EQ(ours.size(), 2u);
    ASSERT_EQ(theirs.size(), 2u);
    client.world.replay->set_locally_controlled(theirs[1], true);
    constexpr int kDelay = 2;
    constexpr float kLagMs = 20.0f * kDelay;
    using Batch = std::vector<std::pair<std::uint32_t, game::NetState>>;
    std::deque<Batch> to_client, to_server;
    std::uint64_t sent_serial[2][2] = {};
    // The newest state of a robot when it is new (and, for `only_corrections`,
    // a correction).
    auto take = [&](Duel& from, GameObject* robot, std::uint64_t& last, bool only_corrections, Batch& out) {
        game::NetState s;
        if (!game::net_newest_state(from.world, robot, s) || s.serial == last) return;
        if (only_corrections && !(s.flags & 0x10)) return;
        last = s.serial;
        out.emplace_back(game::net_server_id(from.world, robot), std::move(s));
    };
    auto deliver = [&](Duel& to, std::deque<Batch>& flight) {
        if (flight.size() <= kDelay) return;
        for (const auto& [id, s] : flight.front())
            if (GameObject* owner = game::net_owner(to.world, id)) game::net_receive_state(to.world, owner, s, kLagMs);
        flight.pop_front();
    };
    int first_blow_on_server = 0;
    testkit::quietly([&] {
        for (int f = 1; f <= 900; ++f) {
            server.world.tick(20);
            client.world.tick(20);
            game::net_set_lag(server.world, kLagMs, nullptr);
            game::net_set_lag(client.world, kLagMs, nullptr);
            if (f == 1) {
                for (const game::NetManager& m : game::net_managers(server.world))
                    game::net_link(client.world, m.server_id, m.name);
            }
            Batch down, up;
            take(server, ours[0], sent_serial[0][0], false, down);
            take(server, ours[1], sent_serial[0][1], true, down);
            take(client, theirs[1], sent_serial[1][1], false, up);
            to_client.push_back(std::move(down));
            to_server.push_back(std::move(up));
            deliver(client, to_client);
            deliver(server, to_server);
            if (!first_blow_on_server && health(server.world, ours[0]) < 100) first_blow_on_server = f;
        }
    });
    // The server's robot is struck only by the client's, whose blows are
    // struck on the client.
    EXPECT_GT(first_blow_on_server, 0);
    const int ends[2][2] = {{health(server.world, ours[0]), health(server.world, ours[1])},
                            {health(client.world, theirs[0]), health(client.world, theirs[1])}};
    EXPECT_EQ(ends[0][0], ends[1][0]) << "first robot";
    EXPECT_EQ(ends[0][1], ends[1][1]) << "second robot";
    EXPECT_TRUE(ends[0][0] == 0 || ends[0][1] == 0) << "no knock-out in " << ends[0][0] << " " << ends[0][1];
    // The match's log: the same result on both, and nothing else.
    ASSERT_EQ(server.world.script_errors.size(), 1u);
    EXPECT_EQ(client.world.script_errors, server.world.script_errors);
}

// Each robot's own state manager sends it from whichever machine controls
// it: states a peer sends (authority above 1), looked at every frame and
// placed with the sender's lag.
TEST(NetFighters, TheSampleRobotsAreSentFromTheMachineThatControlsThem) {
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path() / "data");
    Duel duel(dir.path() / "data", NetRole::kServer);
    ASSERT_EQ(duel.fighters().size(), 2u);
    for (GameObject* f : duel.fighters()) {
        const game::ManagerSettings s = game::manager_flags(f);
        EXPECT_TRUE(s.client_sends) << f->name;
        EXPECT_TRUE(s.server_sends) << f->name;
        EXPECT_TRUE(s.recorded) << f->name;
        EXPECT_TRUE(s.lag_compensated) << f->name;
        EXPECT_EQ(s.authority, 2) << f->name;
        EXPECT_EQ(s.significance, 2) << f->name;
        EXPECT_EQ(s.send_class, 4u) << f->name;
    }
}

// A computer's robot that another machine controls takes no orders here:
// the robots of slots controlled elsewhere stay where they stand. In a match
// of one machine both walk to each other; a host plays the first slot
// itself, so its robot walks while the guest's waits; a client without its
// roster plays none.
TEST(NetFighters, ARobotControlledElsewhereTakesNoOrders) {
    testkit::TempDir dir;
    testkit::write_sample(testkit::sample_sources(), dir.path() / "data");
    struct Case {
        NetRole role;
        bool walks[2];
    };
    for (const Case& c : {Case{NetRole::kNone, {true, true}}, Case{NetRole::kServer, {true, false}},
                          Case{NetRole::kClient, {false, false}}}) {
        Duel duel(dir.path() / "data", c.role, true);
        const std::vector<GameObject*> robots = duel.fighters();
        ASSERT_EQ(robots.size(), 2u);
        const float start[2] = {robots[0]->local.m[9], robots[1]->local.m[9]};
        testkit::quietly([&] {
            for (int f = 0; f < 60; ++f) duel.world.tick(20);
        });
        for (int i = 0; i < 2; ++i) {
            const float moved = std::abs(robots[i]->local.m[9] - start[i]);
            if (c.walks[i])
                EXPECT_GT(moved, 10.0f) << int(c.role) << " " << robots[i]->name;
            else
                EXPECT_LT(moved, 1.0f) << int(c.role) << " " << robots[i]->name;
        }
    }
}

}  // namespace
