// The real join page across two network namespaces joined by a veth pair:
// a hosting server in one, the page in the other finding it by broadcast,
// and again by its typed address, as one row.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "game/net/net_game.h"
#include "game/net/server_info.h"
#include "page_driver.h"
#include "testkit/net_tests.h"
#include "ui/edit.h"
#include "ui/list.h"
#include "ui/pages/pages.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t kPort = 27020;

// Updates the pages (and services nothing else) for `ms`.
void run_for(pages_test::PageDriver& d, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        d.update(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void print_page(pages_test::PageDriver& d, const char* when) {
    const auto lists = d.all<game::ui::List>();
    std::printf("%s: %zu rows\n", when, lists.empty() ? 0 : lists.front()->rows.size());
    if (!lists.empty())
        for (const auto& row : lists.front()->rows)
            // The round trip varies: only that it is a number is printed.
            std::printf("row %s|%s|%s|%s\n", row.cells[0].c_str(),
                        !row.cells[1].empty() && row.cells[1].find_first_not_of("0123456789") == std::string::npos
                            ? "ms"
                            : row.cells[1].c_str(),
                        row.cells[2].c_str(), row.cells[3].c_str());
    for (auto* t : d.all<game::ui::Text>())
        if (t->anchor[1] == 0.7f) std::printf("status %s\n", t->text.c_str());
    std::fflush(stdout);
}

TEST(JoinPageLan, AServerInTheOtherNamespaceIsOneRowFoundTwoWays) {
    if (!testkit::require_network_namespaces()) return;
    testkit::VethPair pair;
    ASSERT_TRUE(pair.ok()) << pair.error();
    auto host = testkit::start_child(pair, 0, "LanHost");
    // The host is up well before the page's first query pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto browser = testkit::start_child(pair, 1, "LanBrowser");
    const int browsed = browser->wait(30000);
    const int hosted = host->wait(30000);
    ASSERT_EQ(browsed, 0) << browser->out() << browser->err();
    ASSERT_EQ(hosted, 0) << host->out() << host->err();
    ASSERT_TRUE(testkit::ran_one_test(browser->out())) << browser->out();
    const std::string out = browser->out();
    // The host's own player is its one client; its match has not begun.
    const std::string row = "row Arena|ms|1/16|Duel - setting up\n";
    for (const std::string& line :
         // The typed address's answers merge into the row; the status line
         // changes again only when a row does.
         {"broadcast: 1 rows\n" + row + "status 1 session found.\n", "typed: 1 rows\n" + row + "status "})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
}

TEST(LanHost, DISABLED_Run) {
    testkit::ServedWorld served(true, 16);
    game::NetOptions options = game::net_options({});
    options.port = kPort;
    options.server_name = "Arena";
    options.lan_only = true;
    game::NetGame game(*served.world);
    std::string error;
    ASSERT_TRUE(game.host(*served.session, options, &error)) << error;
    const auto end = Clock::now() + std::chrono::seconds(8);
    while (Clock::now() < end) {
        game.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST(LanBrowser, DISABLED_Run) {
    pages_test::PageDriver d;
    d.m->settings["Network\\Winsock\\Listener Port"] = std::to_string(kPort);
    auto page = game::ui::make_session_browser("Join Game", "MatchBrowser");
    d.show(page);
    run_for(d, 2000);
    print_page(d, "broadcast");
    auto* field = d.all<game::ui::Edit>().front();
    field->text = "127.0.1.1";
    field->on_enter();
    run_for(d, 1500);
    print_page(d, "typed");
}

}  // namespace
