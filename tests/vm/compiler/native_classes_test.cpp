/*
 * Checks the fixed tables about native classes: which class an object path stands for, each
 * class's parent, the offsets of fields and the named constants. These are plain lookups that
 * share no state, so the tests may run in any order. They mostly pin down the edges: what an
 * unknown key gives, and where full class names are not accepted as keys.
 */
#include "vm/compiler/native_classes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace vm::pc;

TEST(NativeClasses, NativeOfPath) {
    // The path is matched as a whole, and one without an entry falls back to CActor. The class
    // can't be derived from the last part of the path: Box gives CBoxAffector, and
    // StandardSessionMaster gives CStandardSessionModifier.
    const struct {
        const char* path;
        const char* native;
    } cases[] = {
        {"Actor", "CActor"},
        {"Actor\\Creature\\QRV2Fighter", "CQRV2Fighter"},
        {"Actor\\Creature\\Pilot", "CPilot"},
        {"Actor\\Affector\\Box", "CBoxAffector"},
        {"SessionModifier\\StandardSessionMaster", "CStandardSessionModifier"},
        {"StandardSessionSlotModifier", "CStandardSessionSlotModifier"},
        {"", "CActor"},
        {"actor\\creature", "CActor"},                      // case counts
        {"Actor\\Affector", "CActor"},                      // only a prefix of entries
        {"Actor\\Creature\\Pilot\\Ace", "CActor"},          // below an entry
        {"Actor\\Creature\\Pilot ", "CActor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(native_of_path(c.path), c.native);
    }
}

// Follows native_parent until it returns null, which it does for CObject, and lists the class
// itself first.
std::vector<std::string> ancestry(std::string cls) {
    std::vector<std::string> out{cls};
    for (const char* p = native_parent(cls); p; p = native_parent(p)) out.emplace_back(p);
    return out;
}

TEST(NativeClasses, Parents) {
    EXPECT_EQ(ancestry("CQRV2Fighter"), (std::vector<std::string>{"CQRV2Fighter", "CCreature", "CActor", "CObject"}));
    EXPECT_EQ(ancestry("CFighterDescription"),
              (std::vector<std::string>{"CFighterDescription", "CCreatureDescription", "CDescription", "CObject"}));
    EXPECT_EQ(ancestry("CQRV2Event"), (std::vector<std::string>{"CQRV2Event", "CGenericEvent", "CEvent", "CObject"}));
    EXPECT_EQ(ancestry("CJoystickInputManager"),
              (std::vector<std::string>{"CJoystickInputManager", "CCreatureController", "CObject"}));
    EXPECT_EQ(native_parent("CObject"), nullptr);
    // Unknown names get CObject as their parent, so a walk upwards from them still ends at the
    // root.
    EXPECT_STREQ(native_parent("CNothingLikeThis"), "CObject");
    EXPECT_STREQ(native_parent("CObject::CVector"), "CObject");  // full names are not keys
    EXPECT_STREQ(native_parent(""), "CObject");
}

TEST(NativeClasses, Fields) {
    EXPECT_EQ(native_field("CVector", "x"), 0u);
    EXPECT_EQ(native_field("CVector", "z"), 8u);
    EXPECT_EQ(native_field("CAttackInfo", "m_Damage"), 0x5Cu);
    EXPECT_EQ(native_field("CAttackInfo", "m_Flags"), 0xC4u);
    EXPECT_FALSE(native_field("CObject::CVector", "x"));  // keyed by the short name
    EXPECT_FALSE(native_field("CVector", "w"));
    // Plain and embedded fields are looked up by separate functions, and neither finds the
    // other's, so a caller that accepts both has to ask twice.
    EXPECT_FALSE(native_field("CAttackInfo", "m_ConnectPoint"));  // an embedded field
    EXPECT_FALSE(native_field("CCoordinateSystem", "AxisX"));

    const auto axis = native_embedded("CCoordinateSystem", "AxisZ");
    ASSERT_TRUE(axis);
    // Two vectors of 12 bytes come before AxisZ: 2 * 12 = 24.
    EXPECT_EQ(axis->offset, 24u);
    EXPECT_STREQ(axis->type, "CObject::CVector");
    const auto reel = native_embedded("CAttackInfo", "m_ReelDirection");
    ASSERT_TRUE(reel);
    EXPECT_EQ(reel->offset, 0xACu);
    EXPECT_FALSE(native_embedded("CAttackInfo", "m_Damage"));  // a plain field
    EXPECT_FALSE(native_embedded("CVector", "x"));
}

// An empty class name searches the constants of all classes; otherwise the constant must belong to
// the class given.
TEST(NativeClasses, Constants) {
    const NativeConstant* cyborg = native_constant("raceCyborg", "");
    ASSERT_NE(cyborg, nullptr);
    EXPECT_EQ(cyborg->value, 3);
    EXPECT_STREQ(cyborg->cls, "CPilot");
    EXPECT_EQ(native_constant("raceCyborg", "CCommand"), nullptr);
    EXPECT_EQ(native_constant("raceCyborg", "CObject::CPilot"), nullptr);  // short class names only
    ASSERT_NE(native_constant("typeAquire", "CCommand"), nullptr);
    EXPECT_EQ(native_constant("typeAquire", "CCommand")->value, 32);
    // The key is spelled typeAquire, and the usual spelling finds nothing.
    EXPECT_EQ(native_constant("typeAcquire", ""), nullptr);
    EXPECT_EQ(native_constant("", ""), nullptr);
    EXPECT_EQ(native_constant("", "CPilot"), nullptr);
    EXPECT_EQ(native_constant("lockIDCompleted", "CDescription")->value, 65537);
    EXPECT_EQ(native_constant("cgroupPickup", "")->value, 0x800000);
    // Two constants may share a value, so a value can't be turned back into one name.
    EXPECT_EQ(native_constant("aiAffinityLight", "")->value, native_constant("aiAffinityMedium", "")->value);
}

// Names must be unique across classes, since a lookup without a class could otherwise match more
// than one constant. The set holds strings, so names are compared by text and not by pointer.
TEST(NativeClasses, ConstantNamesAreUnique) {
    std::set<std::string> seen;
    for (const auto& c : kNativeConstants) EXPECT_TRUE(seen.insert(c.name).second) << c.name;
    // The count and the two end entries must be updated along with the table.
    EXPECT_EQ(seen.size(), 79u);
    EXPECT_STREQ(kNativeConstants.front().name, "cgroupUndefined");
    EXPECT_STREQ(kNativeConstants.back().name, "typeAquire");
}

}  // namespace
