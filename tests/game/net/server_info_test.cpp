/*
 * Checks how option texts become network settings, how a server's information block is written and
 * read back, and how the hash of a world's data is formed. Option tests pass a map of keys and
 * texts and look at the resulting fields, including texts that are missing, malformed or out of
 * range. Block tests start from one shared example, change a field or a byte and run it through
 * the encoder and decoder, with one test pinning the layout byte by byte. Hash tests build small
 * object files in memory, vary them and compare digests, and end with a comparison against a
 * separate Python reader.
 */
#include "game/net/server_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "testkit/command.h"
#include "testkit/memory_world.h"
#include "testkit/net_kit.h"
#include "testkit/objects_builder.h"
#include "testkit/require_tool.h"
#include "testkit/temp_dir.h"

namespace {

using game::NetOptions;

// ---- options --------------------------------------------------------------------

TEST(NetOptions, WithoutNetworkKeysTakeTheDefaults) {
    // The map holds an unrelated key, so the defaults must come from the missing network keys and
    // not from a special case for an empty map.
    const NetOptions o = game::net_options({{"Audio\\Music Volume", "3"}});
    EXPECT_EQ(o.player_name, "");
    EXPECT_EQ(o.server_name, "");
    EXPECT_EQ(o.server_password, "");
    EXPECT_EQ(o.admin_password, "");
    EXPECT_EQ(o.port, 2002);
    EXPECT_EQ(o.delay_ms, 0.0f);
    EXPECT_EQ(o.variation_ms, 0.0f);
    EXPECT_EQ(o.kick_time_ms, 60000u);
    EXPECT_EQ(o.max_outgoing_bytes, 16000u);
    EXPECT_TRUE(o.lan_only) << "the network panel shows LAN Only ticked";
    // Of the three texts tried, "0" alone clears the flag. Another number keeps it set, and so
    // does an empty text, which gives the same result as a missing key.
    EXPECT_FALSE(game::net_options({{"Network\\LAN Only", "0"}}).lan_only);
    EXPECT_TRUE(game::net_options({{"Network\\LAN Only", "7"}}).lan_only);
    EXPECT_TRUE(game::net_options({{"Network\\LAN Only", ""}}).lan_only);
}

// Two policies meet in this table. A port outside 1 to 65535 falls back to the default 2002 and is
// not moved to the nearest bound, while a low kick time or byte limit is raised to 1000 and
// negative delays become 0. An empty kick time counts as missing and gives 60000, but "letters"
// gives the lower bound 1000.
TEST(NetOptions, ReadTheirKeysWithinTheirBounds) {
    const struct {
        const char* key;
        const char* value;
        // Returning double lets one table and one comparison serve fields of different types; the
        // whole numbers used here are held exactly.
        std::function<double(const NetOptions&)> field;
        double expected;
    } cases[] = {
        {"Network\\Winsock\\Listener Port", "0", [](auto& o) { return o.port; }, 2002},
        {"Network\\Winsock\\Listener Port", "-1", [](auto& o) { return o.port; }, 2002},
        {"Network\\Winsock\\Listener Port", "65536", [](auto& o) { return o.port; }, 2002},
        {"Network\\Winsock\\Listener Port", "65535", [](auto& o) { return o.port; }, 65535},
        {"Network\\Winsock\\Listener Port", "1", [](auto& o) { return o.port; }, 1},
        {"Network\\Winsock\\Listener Port", "port", [](auto& o) { return o.port; }, 2002},
        {"Network\\Winsock\\Listener Port", "  +2003 and more", [](auto& o) { return o.port; }, 2003},
        {"Network\\Winsock\\Listener Port", "", [](auto& o) { return o.port; }, 2002},
        {"Network\\Winsock\\Listener Port", "4294969298", [](auto& o) { return o.port; }, 2002},  // 2^32 + 2002
        {"Network\\Kick Time", "500", [](auto& o) { return o.kick_time_ms; }, 1000},
        {"Network\\Kick Time", "-5", [](auto& o) { return o.kick_time_ms; }, 1000},
        {"Network\\Kick Time", "letters", [](auto& o) { return o.kick_time_ms; }, 1000},
        {"Network\\Kick Time", "", [](auto& o) { return o.kick_time_ms; }, 60000},
        {"Network\\Kick Time", "90000", [](auto& o) { return o.kick_time_ms; }, 90000},
        {"Network\\Winsock\\Maximum Outgoing Bytes", "999", [](auto& o) { return o.max_outgoing_bytes; }, 1000},
        {"Network\\Winsock\\Maximum Outgoing Bytes", "50000", [](auto& o) { return o.max_outgoing_bytes; }, 50000},
        {"Network\\Winsock\\Delay Packet Time", "-20", [](auto& o) { return o.delay_ms; }, 0},
        {"Network\\Winsock\\Delay Packet Time", "100", [](auto& o) { return o.delay_ms; }, 100},
        {"Network\\Winsock\\Delay Packet Time Added Variation", "-1", [](auto& o) { return o.variation_ms; }, 0},
        {"Network\\Winsock\\Delay Packet Time Added Variation", "30", [](auto& o) { return o.variation_ms; }, 30},
        {"Network\\Winsock\\Delay Packet Time Added Variation", "30.9", [](auto& o) { return o.variation_ms; }, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = \"" + c.value + "\"");
        EXPECT_EQ(c.field(game::net_options({{c.key, c.value}})), c.expected);
    }
}

// The spaces around " Ada " must survive: names and passwords are neither trimmed nor otherwise
// altered, unlike the number texts, where leading blanks are skipped.
TEST(NetOptions, TakeTheTextsAsTheyStand) {
    const NetOptions o = game::net_options({{"Network\\Player Name", " Ada "},
                                            {"Network\\Server Name", "Den"},
                                            {"Network\\Server Password", "open sesame"},
                                            {"Network\\Remote Admin Password", "root"}});
    EXPECT_EQ(o.player_name, " Ada ");
    EXPECT_EQ(o.server_name, "Den");
    EXPECT_EQ(o.server_password, "open sesame");
    EXPECT_EQ(o.admin_password, "root");
}

// ---- the information block ------------------------------------------------------

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Builds the expected block by hand, so a change in field order, width or byte order fails here
// even if encoder and decoder change together and still agree.
TEST(ServerInfo, EncodesTheWorkedExampleByteForByte) {
    const game::NetServerInfo info = testkit::example_server_info();
    std::vector<std::uint8_t> expected = bytes_of("QRVTK-NET");
    // Two 16-bit numbers, low byte first: protocol version 1, then 5, the length of the engine
    // version text that follows.
    for (int b : {0x01, 0x00, 0x05, 0x00}) expected.push_back(std::uint8_t(b));
    for (char c : std::string_view("0.0.0")) expected.push_back(std::uint8_t(c));
    expected.insert(expected.end(), info.data_hash.begin(), info.data_hash.end());
    // The rest of the layout: length 3 and "Srv", length 1 and "M", one byte each for clients (2),
    // maximum clients (255) and flags (1, a password is required), then the port, where D2 07 is
    // 0x07D2 = 2002, and the session id 7 in four bytes.
    for (int b : {0x03, 0x00, int('S'), int('r'), int('v'), 0x01, 0x00, int('M'), 0x02, 0xFF, 0x01, 0xD2, 0x07, 0x07, 0x00, 0x00, 0x00})
        expected.push_back(std::uint8_t(b));
    EXPECT_EQ(game::encode_server_info(info), expected);
}

// Compares field by field so that a failure names the field that differs; a field added to the
// block needs its own line here to be covered.
void expect_same(const game::NetServerInfo& got, const game::NetServerInfo& want) {
    EXPECT_EQ(got.protocol_version, want.protocol_version);
    EXPECT_EQ(got.engine_version, want.engine_version);
    EXPECT_EQ(got.server_name, want.server_name);
    EXPECT_EQ(got.match, want.match);
    EXPECT_EQ(got.data_hash, want.data_hash);
    EXPECT_EQ(got.clients, want.clients);
    EXPECT_EQ(got.max_clients, want.max_clients);
    EXPECT_EQ(got.password_required, want.password_required);
    EXPECT_EQ(got.session_begun, want.session_begun);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.session_id, want.session_id);
}

TEST(ServerInfo, DecodesWhatItEncodedWithTheCountsClamped) {
    game::NetServerInfo want = testkit::example_server_info();
    auto block = game::encode_server_info(want);
    // The example's maximum does not fit the block's single byte, so the encoder writes 255. The
    // expectation is changed only after encoding, so that the encoder still sees the larger value.
    want.max_clients = 255;
    game::NetServerInfo got;
    ASSERT_TRUE(game::decode_server_info(block, got));
    expect_same(got, want);

    // Bytes after the session id are ignored.
    block.insert(block.end(), {0xAA, 0xBB, 0xCC});
    game::NetServerInfo trailing;
    ASSERT_TRUE(game::decode_server_info(block, trailing));
    expect_same(trailing, want);
}

// Counts travel as one byte each and are clamped to 0 to 255 instead of wrapping: -5 reads back as
// 0, and 256 as 255, where plain truncation would give 0. The flags byte holds the password in bit
// 0 and the begun session in bit 1, so both together give 3.
TEST(ServerInfo, KeepsFlagsAndClampsCounts) {
    const struct {
        int clients, max_clients;
        bool password, begun;
        int read_clients, read_max;
        std::uint8_t flags;
    } cases[] = {
        {-5, 0, false, false, 0, 0, 0x00},
        {255, 256, false, true, 255, 255, 0x02},
        {3, 16, true, true, 3, 16, 0x03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clients);
        game::NetServerInfo info = testkit::example_server_info();
        info.clients = c.clients;
        info.max_clients = c.max_clients;
        info.password_required = c.password;
        info.session_begun = c.begun;
        const auto block = game::encode_server_info(info);
        // The flags are the seventh byte from the end because two bytes of port and four of
        // session id follow them. Counting from the end keeps this independent of the lengths of
        // the strings before.
        EXPECT_EQ(block[block.size() - 7], c.flags);
        game::NetServerInfo got;
        ASSERT_TRUE(game::decode_server_info(block, got));
        EXPECT_EQ(got.clients, c.read_clients);
        EXPECT_EQ(got.max_clients, c.read_max);
        EXPECT_EQ(got.password_required, c.password);
        EXPECT_EQ(got.session_begun, c.begun);
    }
}

TEST(ServerInfo, DecodingIgnoresTheFlagsUnknownBitsAndKeepsTheVersionAsRead) {
    game::NetServerInfo info = testkit::example_server_info();
    // A version other than the current 1 must still decode and be reported, which leaves it to the
    // caller to decide what to do with such a server.
    info.protocol_version = 9;
    auto block = game::encode_server_info(info);
    // 0xFC leaves bits 0 and 1 clear, so if any of the unknown bits leaked into the two flags, the
    // checks below would see it.
    block[block.size() - 7] = 0xFC;  // bits 2 to 7 only
    game::NetServerInfo got;
    ASSERT_TRUE(game::decode_server_info(block, got));
    EXPECT_EQ(got.protocol_version, 9);
    EXPECT_FALSE(got.password_required);
    EXPECT_FALSE(got.session_begun);
}

TEST(ServerInfo, ATruncatedOrForeignBlockDoesNotDecode) {
    const auto block = game::encode_server_info(testkit::example_server_info());
    // Tries each proper prefix, from no bytes up to one byte short. The full length is left out
    // because the whole block does decode.
    for (std::size_t n = 0; n < block.size(); ++n) {
        SCOPED_TRACE(n);
        game::NetServerInfo got;
        EXPECT_FALSE(game::decode_server_info(std::span(block).first(n), got));
    }
    auto foreign = block;
    // Index 4 lies inside the nine-byte tag that opens the block, so the rest stays valid and the
    // tag alone must cause the refusal.
    foreign[4] = 'X';
    game::NetServerInfo got;
    EXPECT_FALSE(game::decode_server_info(foreign, got));
    // A string length that runs past the end.
    auto long_name = block;
    // The sum skips the tag (9), the version (2), the engine text's length (2) and its 5
    // characters, and the hash (16). Byte 34 is therefore the low byte of the server name's
    // length: 3 becomes 255, far more than the bytes that remain.
    long_name[9 + 2 + 2 + 5 + 16] = 0xFF;
    EXPECT_FALSE(game::decode_server_info(long_name, got));
}

// A string's length is stored in 16 bits, so 65535 is the longest that can be told. The length and
// the copied bytes must be cut alike; if 70000 bytes followed a smaller length, the fields after
// the string would be read from the wrong place. The session id, the last field, shows they still
// line up.
TEST(ServerInfo, CutsStringsAt65535Bytes) {
    game::NetServerInfo info = testkit::example_server_info();
    info.match = std::string(70000, 'm');
    game::NetServerInfo got;
    ASSERT_TRUE(game::decode_server_info(game::encode_server_info(info), got));
    EXPECT_EQ(got.match, std::string(65535, 'm'));
    EXPECT_EQ(got.session_id, 7u);
}

// An empty server name is replaced by the default one, a 100-character name is cut to 64, and a
// non-empty password sets the flag without being announced itself. Without a session the match
// name is empty, the counts are 0 and the session counts as not begun.
TEST(ServerInfo, ALanAnswerNamesTheServerAndItsHostedSession) {
    const qb::Md5Digest hash{1, 2, 3};
    const testkit::HostedSession hosted("Duel", 3, 8, true);
    NetOptions options;
    const struct {
        std::string name, password;
        const game::SessionState* session;
        std::string announced, match;
        int clients, max_clients;
        bool password_required, begun;
    } cases[] = {
        {"", "", &hosted.session, "Zorvalindrest Server", "Duel", 3, 8, false, true},
        {"Den", "x", &hosted.session, "Den", "Duel", 3, 8, true, true},
        {std::string(100, 'n'), "", nullptr, std::string(64, 'n'), "", 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        options.server_name = c.name;
        options.server_password = c.password;
        // The port and the session id are handed in as arguments and must come back unchanged,
        // next to the hash, in each of the three cases.
        const game::NetServerInfo info = game::lan_server_info(options, hash, c.session, 2010, 99);
        EXPECT_EQ(info.protocol_version, 1);
        EXPECT_EQ(info.engine_version, "0.0.0");
        EXPECT_EQ(info.server_name, c.announced);
        EXPECT_EQ(info.match, c.match);
        EXPECT_EQ(info.clients, c.clients);
        EXPECT_EQ(info.max_clients, c.max_clients);
        EXPECT_EQ(info.password_required, c.password_required);
        EXPECT_EQ(info.session_begun, c.begun);
        EXPECT_EQ(info.data_hash, hash);
        EXPECT_EQ(info.port, 2010);
        EXPECT_EQ(info.session_id, 99u);
    }
}

// ---- the data hash --------------------------------------------------------------

TEST(DataHash, TextIsTheFirstFourBytesInLowerCaseHex) {
    // The fifth byte, 0xFF, must not show, and 0x0A must keep its leading zero, so the text has
    // eight characters whatever the digest.
    EXPECT_EQ(game::hash_text({0x0A, 0x1B, 0x2C, 0x3D, 0xFF}), "0a1b2c3d");
    EXPECT_EQ(game::hash_text({}), "00000000");
}

// An empty world feeds nothing into the digest: no header, count or separator is added, or the
// result would differ from the MD5 of no bytes.
TEST(DataHash, OfNoFilesIsTheDigestOfNoBytes) {
    const testkit::MemoryWorld none({});
    EXPECT_EQ(game::net_data_hash(*none), qb::md5({}));
}

// What a data set may differ in.
struct DataSet {
    // The defaults describe the base data set. Tests name just the members they change in a
    // designated initializer, so the difference under test is visible in the case itself.
    std::string media_class = "Texture\\Standard";
    std::string media_contents = "pixels";  // six bytes
    std::string rule_name = "Rules";
    std::string rule_contents = "best of three";
    bool rule_packed = true;
    std::string bots_stem = "Bots";
};

// Turns a data set into two object files, returned as pairs of stem and bytes. Between them they
// hold text, extended data, a packed object, child links and an object without contents, so the
// hash meets each of these forms.
testkit::WorldFiles files_of(const DataSet& d) {
    testkit::ObjectsBuilder arena;
    auto floor = arena.add("Floor", d.media_class).text(d.media_contents).ex("ObjExtCon", 0, testkit::Bytes{1, 2});
    auto rules = arena.add(d.rule_name, "Description\\Rules").text(d.rule_contents);
    if (d.rule_packed) rules.packed();
    // Added after its children because it takes their handles, and the link chunk needs the
    // floor's index within the same file.
    arena.add("Arena", "Actor").children({floor, rules}).link_chunk(2, {testkit::Ref::local(floor.index())});
    arena.add("Walker", "Behavior").text("walk").ex("VMC2", 1, testkit::Bytes{9, 9, 9});
    testkit::ObjectsBuilder bots(0x20000);
    bots.add("Logo", "Image").text("logo");
    bots.add("Brain", "Behavior\\Brain").text("think");
    bots.add("Empty", "Value\\FLOAT");
    return {{"Arena", arena.bytes()}, {d.bots_stem, bots.bytes()}};
}

// The temporary world lives until the end of the full expression, long enough for the digest to be
// computed and returned by value.
qb::Md5Digest hash_of(const DataSet& d) { return game::net_data_hash(*testkit::MemoryWorld(files_of(d))); }

// The rule is a case-sensitive match on the start of the class path, not on a whole path element:
// "Textures" counts as media because it begins with "Texture", while "texture" fails on its case
// and "MyTexture" on its start.
TEST(DataHash, LeavesMediaContentsOutByAPlainPrefixOfTheClassPath) {
    const struct {
        const char* media_class;
        bool media;
    } cases[] = {
        {"Image", true},         {"Sound\\Wave", true},  {"Mesh\\Standard", true}, {"Animation\\Bank", true},
        {"Music\\Segment", true}, {"Wave", true},         {"Font", true},            {"Texture\\Standard", true},
        {"Textures", true},      {"texture", false},      {"MyTexture", false},      {"Behavior", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media_class);
        DataSet d{.media_class = c.media_class};
        DataSet other = d;
        // Of the same length: data records hold the absolute offsets of the
        // extended-data payloads, which lie after every record, so longer
        // contents move them and change the bytes of other records.
        other.media_contents = "PIXELS";
        // Equal digests are required for media classes and different ones for the others, so both
        // directions are tested by one comparison.
        EXPECT_EQ(hash_of(d) == hash_of(other), c.media);
    }
}

// Each case departs from the base in one member, so a digest that stays equal points at the
// property the hash overlooks. The media object's class is among them: leaving out its contents
// must not leave out its identity.
TEST(DataHash, CoversEveryIdentityAndEveryOtherContents) {
    const qb::Md5Digest base = hash_of(DataSet{});
    const struct {
        const char* change;
        DataSet data;
    } cases[] = {
        {"a rule's contents", {.rule_contents = "best of five"}},
        {"a rule's name", {.rule_name = "Rulez"}},
        {"a media object's class", {.media_class = "Image"}},
        {"a rule stored unpacked", {.rule_packed = false}},
        {"a file's stem", {.bots_stem = "Bots2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        EXPECT_NE(hash_of(c.data), base);
    }
}

std::string hex(const qb::Md5Digest& digest) {
    std::string out;
    // Two digits and the terminating zero that snprintf writes.
    char two[3];
    for (auto b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// The same stream built by a reader of the file layout written apart from
// ours, digested by hashlib.
TEST(DataHash, AgreesWithAnIndependentReaderAndHashlib) {
    // Without python3 the test ends here, as there is nothing to compare with.
    if (!testkit::require_tool("python3")) return;
    const testkit::TempDir dir;
    // The second data set has longer media contents, an unpacked rule and a stem that differs from
    // the other file's only in its case, so both readers must agree on how such stems are treated.
    for (const DataSet& d : {DataSet{}, DataSet{.media_contents = "more pixels", .rule_packed = false,
                                                .bots_stem = "arena"}}) {
        const testkit::WorldFiles files = files_of(d);
        std::string command = "python3 " + testkit::shell_quote(TARNEK_NET_CHECKERS "/data_hash.py");
        // Each argument has the form stem=path, so the script is told the stem and need not derive
        // it from the file name. Quoting keeps unusual characters in the path from being read by
        // the shell.
        for (const auto& [stem, bytes] : files)
            command += " " + testkit::shell_quote(stem + "=" + dir.write(stem + ".QBObjects", bytes).string());
        const auto said = testkit::capture(command);
        ASSERT_TRUE(said) << command;
        // The script's output is compared whole, including the line end after the digest.
        EXPECT_EQ(*said, hex(game::net_data_hash(*testkit::MemoryWorld(files))) + "\n");
    }
}

}  // namespace
