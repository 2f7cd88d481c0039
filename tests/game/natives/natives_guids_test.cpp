// GUIDs and GUID pools in script memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_natives_fixture.h"
#include "testkit/expect.h"
#include "vm/memory.h"

namespace {

using script_natives_test::ScriptNatives;
using testkit::guid_of;
using testkit::Guid16;

// Wraps the GUID and pool natives, which take script memory addresses rather than host objects.
// Address 0 is a null reference, and the tests pass it both as self and as argument.
struct Guids : ScriptNatives {
    bool same(std::uint32_t a, std::uint32_t b) {
        return frame("CObject::CGUID::bool IsSame(class CGUID)").self(a).arg_u32(0, b).call().result_u32() != 0;
    }
    // The argument is the address of a GUID for the add and subtract operators, but of another
    // pool for assignment.
    void pool_op(const char* key, std::uint32_t pool, std::uint32_t arg) {
        frame(key).self(pool).arg_u32(0, arg).call();
    }
    std::uint32_t num(std::uint32_t pool) { return frame("CObject::CGUIDPool::int Num()").self(pool).call().result_u32(); }
};

// Null equals only null: a null reference and an all-zero GUID are different, whichever side the
// null is on. IsSame and == must agree on every row, and != must give the opposite.
TEST_F(Guids, Comparisons) {
    // Equal values come from separate calls, so a match has to come from comparing the bytes and
    // not the addresses.
    const std::uint32_t zero1 = v.guid(guid_of(0)), zero2 = v.guid(guid_of(0));
    const std::uint32_t a = v.guid(guid_of(7)), a2 = v.guid(guid_of(7)), b = v.guid(guid_of(8));
    const struct {
        std::uint32_t x, y;
        bool expected;
    } cases[] = {{zero1, zero2, true}, {0, zero1, false}, {zero1, 0, false}, {0, 0, true},
                 {a, a2, true},        {a, b, false}};
    // The row index is streamed into the first check, to tell which pair failed.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(same(cases[i].x, cases[i].y), cases[i].expected) << i;
        EXPECT_EQ(frame("CObject::CGUID::bool (opp ==)(class CGUID)").self(cases[i].x).arg_u32(0, cases[i].y).call().result_u32(),
                  cases[i].expected ? 1u : 0u);
        EXPECT_EQ(frame("CObject::CGUID::bool (opp !=)(class CGUID)").self(cases[i].x).arg_u32(0, cases[i].y).call().result_u32(),
                  cases[i].expected ? 0u : 1u);
    }
}

TEST_F(Guids, AssignClearAndIsSet) {
    const std::uint32_t g = v.guid(guid_of(0));
    EXPECT_EQ(frame("CObject::CGUID::bool IsSet()").self(g).call().result_u32(), 0u);
    frame("CObject::CGUID::(opp =)(class CGUID)").self(g).arg_u32(0, v.guid(guid_of(3))).call();
    EXPECT_EQ(v.guid_at(g), guid_of(3));
    EXPECT_EQ(frame("CObject::CGUID::bool IsSet()").self(g).call().result_u32(), 1u);
    // Assigning a null GUID is not an error; it zeroes the target, just as Clear does.
    frame("CObject::CGUID::(opp =)(class CGUID)").self(g).arg_u32(0, 0).call();
    EXPECT_EQ(v.guid_at(g), guid_of(0));
    // Sets the value again, since the null assignment left it zero and Clear would otherwise have
    // nothing to change.
    frame("CObject::CGUID::(opp =)(class CGUID)").self(g).arg_u32(0, v.guid(guid_of(3))).call();
    frame("CObject::CGUID::Clear()").self(g).call();
    EXPECT_EQ(v.guid_at(g), guid_of(0));
    EXPECT_EQ(frame("CObject::CGUID::bool IsSet()").self(0).call().result_u32(), 0u);
}

TEST_F(Guids, IsSetReportsTheFirstByteOutside) {
    testkit::ScriptFrame f = frame("CObject::CGUID::bool IsSet()");
    const std::uint32_t top = w.memory.top();
    // The GUID starts four bytes below the top, so its 16 bytes run past the end. Bytes top-4 to
    // top-1 can be read and the fifth lies at top, so the error must name top and not the start
    // address.
    testkit::expect_error<vm::MemoryError>([&] { f.self(top - 4).call(); }, "vm: bad address " + std::to_string(top));
}

// Two calls on the same object return different addresses, and a null object still gets an
// instance. The value is all zero, and the new address is registered under its class name.
TEST_F(Guids, GuidOfARunTimeObjectIsAFreshUnsetInstance) {
    const game::GameObject* o = make("O");
    const std::uint32_t g1 = frame("CObject::class CGUID GUID()").self(o->handle).call().result_u32();
    const std::uint32_t g2 = frame("CObject::class CGUID GUID()").self(o->handle).call().result_u32();
    const std::uint32_t g3 = frame("CObject::class CGUID GUID()").self(0).call().result_u32();
    EXPECT_NE(g1, g2);
    EXPECT_NE(g3, 0u);
    EXPECT_EQ(v.guid_at(g1), guid_of(0));
    EXPECT_EQ(w.instances.at(g1), "CObject::CGUID");
}

// Adding does not look for duplicates, and a null argument appends a zero GUID, so the pool
// becomes 5, 5, 0. Subtracting removes every match: taking away 5 drops both copies at once, and a
// null argument removes the zero entry.
TEST_F(Guids, PoolsAddSubtractAndCopy) {
    const std::uint32_t pool = v.pool({});
    const std::uint32_t g = v.guid(guid_of(5));
    pool_op("CObject::CGUIDPool::(opp +=)(class CGUID)", pool, g);
    pool_op("CObject::CGUIDPool::(opp +=)(class CGUID)", pool, g);
    pool_op("CObject::CGUIDPool::(opp +=)(class CGUID)", pool, 0);
    EXPECT_EQ(num(pool), 3u);
    EXPECT_EQ(v.pool_guids(pool), (std::vector<Guid16>{guid_of(5), guid_of(5), guid_of(0)}));

    pool_op("CObject::CGUIDPool::(opp -)(class CGUID)", pool, g);
    EXPECT_EQ(v.pool_guids(pool), (std::vector<Guid16>{guid_of(0)}));
    pool_op("CObject::CGUIDPool::(opp -)(class CGUID)", pool, 0);
    EXPECT_EQ(num(pool), 0u);

    // Even a change of nothing stores a fresh block of at least one GUID.
    const std::uint32_t before = v.word(pool);
    pool_op("CObject::CGUIDPool::(opp -)(class CGUID)", pool, g);
    EXPECT_NE(v.word(pool), before);
    EXPECT_NE(v.word(pool), 0u);
    EXPECT_EQ(num(pool), 0u);
}

TEST_F(Guids, AssigningAPoolNeverSharesItsBlock) {
    const std::uint32_t five = v.pool({guid_of(1), guid_of(2), guid_of(3), guid_of(4), guid_of(5)});
    const std::uint32_t copy = v.pool({});
    pool_op("CObject::CGUIDPool::(opp =)(class CGUIDPool)", copy, five);
    EXPECT_EQ(v.pool_guids(copy), v.pool_guids(five));
    // The first word of a pool is the address of its data and the word at offset 4 is its count.
    // Equal contents at different addresses show that the block was copied, so a later change to
    // one pool cannot reach the other.
    EXPECT_NE(v.word(copy), v.word(five));

    // Assigning an empty pool brings the count down to 0 but still leaves a data block behind, so
    // a non-zero data word does not mean that the pool has entries.
    pool_op("CObject::CGUIDPool::(opp =)(class CGUIDPool)", five, v.pool({}));
    EXPECT_EQ(v.word(five + 4), 0u);
    EXPECT_NE(v.word(five), 0u);
    EXPECT_EQ(num(0), 0u);
}

TEST_F(Guids, ACountWithoutDataFailsOnAddressZero) {
    const std::uint32_t pool = v.pool({});
    // Num does not simply return the stored count. With a count of 3 and no block it goes to the
    // data, and the read at address 0 fails.
    v.set_word(pool + 4, 3);
    testkit::expect_error<vm::MemoryError>([&] { num(pool); }, "vm: bad address 0");
    // A hostile count fails at the top of memory, leaving the pool as it was.
    const std::uint32_t big = v.pool({guid_of(1)});
    // This is the largest 32-bit count, so adding one more would wrap it to 0. The append must
    // throw before it stores a new count, which the last check confirms.
    v.set_word(big + 4, 0xFFFFFFFF);
    EXPECT_THROW(pool_op("CObject::CGUIDPool::(opp +=)(class CGUID)", big, 0), vm::MemoryError);
    EXPECT_EQ(v.word(big + 4), 0xFFFFFFFFu);
}

}  // namespace
