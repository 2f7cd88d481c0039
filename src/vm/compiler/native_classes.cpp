/*
 * Answers the compiler's questions about native classes from fixed tables: which class backs a
 * class path, what a class's parent is, where a record field lies and what a named constant is
 * worth. Each lookup is independent and read-only, and each table sits behind a function that
 * creates it on first use, so there is no setup call and no order to keep. A miss is an ordinary
 * result: paths and parents fall back to a default class, while fields and constants report that
 * nothing was found. Matching is exact and case-sensitive throughout, and field and constant
 * lookups do not climb to parent classes.
 */
#include "vm/compiler/native_classes.h"

#include <map>
#include <unordered_map>
#include <utility>

namespace vm::pc {

// In table order: the first match wins, and "aiAffinityLight" and
// "aiAffinityMedium" share a value on purpose.
const std::array<NativeConstant, 79> kNativeConstants = {{
    // CObject
    {"CObject", "cgroupUndefined", 1}, {"CObject", "cgroupControlForeground", 4},
    {"CObject", "cgroupControlBackground", 8}, {"CObject", "cgroupVisibility", 16},
    {"CObject", "cgroupLightable", 32}, {"CObject", "cgroupNoise", 64},
    {"CObject", "cgroupNoiseBlocker", 128}, {"CObject", "cgroupLightBlocker", 256},
    {"CObject", "cgroupMaterial", 512}, {"CObject", "cgroupForce", 1024},
    // CDescription
    {"CDescription", "lockIDManualUser", 65535}, {"CDescription", "lockIDLoaded", 65536},
    {"CDescription", "lockIDCompleted", 65537},
    // CQRV2Manager
    {"CQRV2Manager", "cgroupAttackable", 0x100000},
    {"CQRV2Manager", "cgroupFightingSurface", 0x200000},
    {"CQRV2Manager", "cgroupProjectile", 0x400000}, {"CQRV2Manager", "cgroupPickup", 0x800000},
    // CAttackInfo
    {"CAttackInfo", "reactionSlideBack", 2}, {"CAttackInfo", "reactionPopUpHeadHit", 101},
    {"CAttackInfo", "effectNone", 0}, {"CAttackInfo", "effectStandard", 1},
    {"CAttackInfo", "effectStandardRadiate", 2}, {"CAttackInfo", "effectStandardFan", 3},
    {"CAttackInfo", "effectStandardSmall", 4},
    // CQRV2Fighter
    {"CQRV2Fighter", "maStanding", 0}, {"CQRV2Fighter", "maWalkingForward", 1},
    {"CQRV2Fighter", "maWalkingForwardTurningLeft", 2},
    {"CQRV2Fighter", "maWalkingForwardTurningRight", 3}, {"CQRV2Fighter", "maTurningRight", 4},
    {"CQRV2Fighter", "maTurningLeft", 5}, {"CQRV2Fighter", "maTurningRightFast", 6},
    {"CQRV2Fighter", "maTurningLeftFast", 7}, {"CQRV2Fighter", "maWalkingBackward", 8},
    {"CQRV2Fighter", "maWalkingBackwardTurningLeft", 9},
    {"CQRV2Fighter", "maWalkingBackwardTurningRight", 10}, {"CQRV2Fighter", "maRunning", 11},
    {"CQRV2Fighter", "maRunningTurningLeft", 12}, {"CQRV2Fighter", "maRunningTurningRight", 13},
    {"CQRV2Fighter", "maJumpingTurningLeft", 14}, {"CQRV2Fighter", "maJumpingTurningRight", 15},
    {"CQRV2Fighter", "maJumping", 16}, {"CQRV2Fighter", "maJumpingAirForward", 17},
    {"CQRV2Fighter", "maJumpingAirBackward", 18}, {"CQRV2Fighter", "maJumpingForward", 19},
    {"CQRV2Fighter", "maJumpingBackward", 20},
    // CPilot
    {"CPilot", "aiAffinityLeft", 0x4000}, {"CPilot", "aiAffinityRight", 0x8000},
    {"CPilot", "aiAffinityLight", 1}, {"CPilot", "aiAffinityMedium", 1},
    {"CPilot", "aiAffinityHeavy", 2}, {"CPilot", "aiAffinityPunch", 4},
    {"CPilot", "aiAffinityKick", 8}, {"CPilot", "aiAffinitySpecial", 16},
    {"CPilot", "aiAffinitySuper", 0x2000}, {"CPilot", "aiAffinityMelee", 32},
    {"CPilot", "aiAffinityPreimptiveAttack", 64}, {"CPilot", "aiAffinityBackAttack", 128},
    {"CPilot", "aiAffinityCounter", 256}, {"CPilot", "aiAffinityJump", 512},
    {"CPilot", "aiAffinityGrapple", 1024}, {"CPilot", "aiAffinityCarryable", 2048},
    {"CPilot", "aiAffinityPowerup", 4096}, {"CPilot", "aiAffinityMovementUrgency", 0x10000},
    {"CPilot", "aiAffinityEvade", 0x20000}, {"CPilot", "aiAffinityMercy", 0x40000},
    {"CPilot", "aiAffinityDefendObjective", 0x200000}, {"CPilot", "raceHuman", 0},
    {"CPilot", "raceAlien", 1}, {"CPilot", "raceMachine", 2}, {"CPilot", "raceCyborg", 3},
    {"CPilot", "raceAnimal", 4}, {"CPilot", "sexMale", 0}, {"CPilot", "sexFemale", 1},
    {"CPilot", "sexUndefined", 2},
    // CCommand
    {"CCommand", "typeNavigation", 2}, {"CCommand", "typeLookAt", 4},
    {"CCommand", "typeObserve", 8}, {"CCommand", "typeAttack", 16}, {"CCommand", "typeAquire", 32},
}};

namespace {

using FieldKey = std::pair<std::string_view, std::string_view>;  // short class name, field name

// Function-local statics: built once, on first use, safely across threads.
const std::map<std::string, std::string>& class_paths() {
    // Keys are whole paths, and each doubled backslash in the source is a single one in the key.
    // This map has no transparent comparator, so a lookup needs a real std::string, which is why
    // native_of_path takes one.
    static const std::map<std::string, std::string> table = {
        {"Actor", "CActor"},
        {"Actor\\Creature", "CCreature"},
        {"Actor\\Creature\\Environment", "CEnvironment"},
        {"Actor\\Creature\\QRV2Fighter", "CQRV2Fighter"},
        {"Actor\\Creature\\QRV2Projectile", "CQRV2Projectile"},
        {"Actor\\Creature\\Pilot", "CPilot"},
        {"Actor\\Creature\\Faction", "CFaction"},
        {"Actor\\Affector\\Sphere", "CSphereAffector"},
        {"Actor\\Affector\\Cone", "CConeAffector"},
        {"Actor\\Affector\\Box", "CBoxAffector"},
        {"SessionModifier\\StandardSessionMaster", "CStandardSessionModifier"},
        {"StandardSessionSlotModifier", "CStandardSessionSlotModifier"},
    };
    return table;
}

// The twelve parents that are not keys themselves (CParticleModifier, CMesh,
// CSession, ...) fall to the default rule: their parent is CObject.
const std::map<std::string, std::string, std::less<>>& parents() {
    // The transparent comparator lets native_parent search with a string_view without building a
    // string. CObject must not become a key here: native_parent consults the table before its
    // CObject test, so an entry would hide the null that ends every chain.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"CActor", "CObject"},
        {"CAffector", "CActor"},
        {"CSphereAffector", "CAffector"},
        {"CConeAffector", "CAffector"},
        {"CBoxAffector", "CAffector"},
        {"CMeshAffector", "CAffector"},
        {"CCreature", "CActor"},
        {"CQRV2Fighter", "CCreature"},
        {"CQRV2Projectile", "CCreature"},
        {"CEnvironment", "CCreature"},
        {"CFaction", "CCreature"},
        {"CPilot", "CCreature"},
        {"CPassiveActorReference", "CActor"},
        {"CCamera", "CActor"},
        {"CDescription", "CObject"},
        {"CCast", "CDescription"},
        {"CCreatureDescription", "CDescription"},
        {"CFighterDescription", "CCreatureDescription"},
        {"CEnvironmentDescription", "CDescription"},
        {"CFactionDescription", "CDescription"},
        {"CPilotDescription", "CDescription"},
        {"CSessionMasterDescription", "CDescription"},
        {"CUniqueActorProperty", "CObject"},
        {"CMaterial", "CUniqueActorProperty"},
        {"CSpeaker", "CUniqueActorProperty"},
        {"CForce", "CUniqueActorProperty"},
        {"CCommonForce", "CForce"},
        {"CDanger", "CUniqueActorProperty"},
        {"CStateManager", "CUniqueActorProperty"},
        {"CAnimationSequenceManager", "CUniqueActorProperty"},
        {"CAnimationStreamPlayer", "CUniqueActorProperty"},
        {"CAttackTrailer", "CUniqueActorProperty"},
        {"CPhysics", "CUniqueActorProperty"},
        {"CSimplePhysics", "CPhysics"},
        {"CBeamSpawner", "CParticleModifier"},
        {"CManualParticleSpawner", "CParticleModifier"},
        {"CRandomBoxSpawner", "CParticleModifier"},
        {"CRandomEllipsoidSpawner", "CParticleModifier"},
        {"CPrimitiveGeneratorMesh", "CMesh"},
        {"CBillboardedQuadParticleRenderer", "CMesh"},
        {"CStreamParticleRenderer", "CMesh"},
        {"CRenderTargetImage", "CImage"},
        {"CStreamNoise", "CNoise"},
        {"CGenericEvent", "CEvent"},
        {"CQRV2Event", "CGenericEvent"},
        {"CCollisionEvent", "CEvent"},
        {"CStandardSession", "CSession"},
        {"CStandardSessionModifier", "CSessionModifier"},
        {"CStandardSessionSlotModifier", "CSessionModifier"},
        {"CStandardClient", "CClient"},
        {"CGenericDescriptionSelector", "CUIManager"},
        {"CChooseFighterUIManager", "CUIManager"},
        {"CRulesDisplay", "CUIManager"},
        {"CJoystickInputManager", "CCreatureController"},
        {"CStandardHookupExecutor", "CCommand"},
    };
    return table;
}

// Fields that are read as one 4-byte value, with their byte offset from the start of the record.
// The keys are views, so they must point at text that lives as long as the table; string literals
// do, a temporary std::string would not.
const std::map<FieldKey, std::uint32_t>& plain_fields() {
    static const std::map<FieldKey, std::uint32_t> table = {
        {{"CVector", "x"}, 0},
        {{"CVector", "y"}, 4},
        {{"CVector", "z"}, 8},
        {{"CAttackInfo", "m_ReactionType"}, 0x44},
        {{"CAttackInfo", "m_EffectType"}, 0x48},
        {{"CAttackInfo", "m_AttackType"}, 0x4C},
        {{"CAttackInfo", "m_User"}, 0x54},
        {{"CAttackInfo", "m_BlockPenetration"}, 0x58},
        {{"CAttackInfo", "m_Damage"}, 0x5C},
        {{"CAttackInfo", "m_StunDamage"}, 0x60},
        {{"CAttackInfo", "m_EnergyDamage"}, 0x64},
        {{"CAttackInfo", "m_RecoveryTime"}, 0x68},
        {{"CAttackInfo", "m_DiminishDamage"}, 0x6C},
        {{"CAttackInfo", "m_RetainDamage"}, 0x70},
        {{"CAttackInfo", "m_MomentumAdjustAmount"}, 0x74},
        {{"CAttackInfo", "m_GuideToLastHit"}, 0x78},
        {{"CAttackInfo", "m_MaxNumberOfHits"}, 0xC0},
        {{"CAttackInfo", "m_Flags"}, 0xC4},
    };
    return table;
}

// Fields that are whole vectors inside a record. A vector takes 12 bytes, three fields of 4, so
// the CAttackInfo entries follow each other in steps of 12: 0x7C, 0x88, 0x94, 0xA0, 0xAC. The
// first starts right after the 4 bytes of m_GuideToLastHit at 0x78. No field is in both this table
// and plain_fields, so at most one of the two lookups succeeds for a given pair.
const std::map<FieldKey, std::uint32_t>& embedded_fields() {
    static const std::map<FieldKey, std::uint32_t> table = {
        {{"CCoordinateSystem", "AxisX"}, 0},
        {{"CCoordinateSystem", "AxisY"}, 12},
        {{"CCoordinateSystem", "AxisZ"}, 24},
        {{"CAttackInfo", "m_ConnectPoint"}, 0x7C},
        {{"CAttackInfo", "m_EffectDirection"}, 0x88},
        {{"CAttackInfo", "m_EffectDirection2"}, 0x94},
        {{"CAttackInfo", "m_TransferedMomentum"}, 0xA0},
        {{"CAttackInfo", "m_ReelDirection"}, 0xAC},
    };
    return table;
}

}  // namespace

// There is no prefix matching: "Actor\Creature" gives CCreature, but an unlisted path below it
// gives CActor, not CCreature. A new path whose class is more specific than CActor needs its own
// entry.
std::string native_of_path(const std::string& class_path) {
    const auto& table = class_paths();
    const auto it = table.find(class_path);
    return it == table.end() ? "CActor" : it->second;
}

// Repeated calls walk up to the root: CFighterDescription, CCreatureDescription, CDescription,
// CObject, then null. A loop over parents must stop at that null. The returned text belongs to the
// static table or is a literal, so it stays valid after the call.
const char* native_parent(std::string_view cls) {
    const auto& table = parents();
    if (const auto it = table.find(cls); it != table.end()) return it->second.c_str();
    // Unknown and even empty names also get CObject, so a non-null result does not prove that the
    // class exists.
    return cls == "CObject" ? nullptr : "CObject";
}

// An empty result means no such field; it cannot be replaced by 0, because 0 is the real offset of
// CVector's x.
std::optional<std::uint32_t> native_field(std::string_view cls, std::string_view field) {
    const auto& table = plain_fields();
    const auto it = table.find({cls, field});
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// The offset is that of the vector's start; a component adds its own from plain_fields. For AxisY
// of CCoordinateSystem the start is 12, and z adds 8, so that component lies at byte 20.
std::optional<EmbeddedField> native_embedded(std::string_view cls, std::string_view field) {
    const auto& table = embedded_fields();
    const auto it = table.find({cls, field});
    if (it == table.end()) return std::nullopt;
    // The type is the full name, while plain_fields is keyed by the short "CVector". It has to be
    // cut after the last "::" before it can be passed to native_field, or the lookup misses.
    return EmbeddedField{it->second, "CObject::CVector"};
}

// The result points into kNativeConstants and stays valid for the whole run. Test the pointer, not
// the value: effectNone is a real constant worth 0.
const NativeConstant* native_constant(std::string_view name, std::string_view cls) {
    if (name.empty()) return nullptr;
    // Every name the compiler cannot place is asked for: the first constant
    // of each name is found by hash.
    static const std::unordered_map<std::string_view, const NativeConstant*> first = [] {
        std::unordered_map<std::string_view, const NativeConstant*> table;
        // emplace leaves an existing key alone, so the earliest entry of a name wins, as table
        // order demands. Each name is read as a C string here, so the array's declared size must
        // match its entries: a surplus slot would hold a null name.
        for (const NativeConstant& constant : kNativeConstants) table.emplace(constant.name, &constant);
        return table;
    }();
    if (cls.empty()) {
        const auto it = first.find(name);
        return it == first.end() ? nullptr : it->second;
    }
    // The hash table cannot serve this case: it keeps one entry per name, and that entry could
    // belong to another class. The class must match exactly, so "cgroupNoise" is found with
    // "CObject" but not with "CActor", although CActor's parent is CObject.
    for (const NativeConstant& constant : kNativeConstants) {
        if (name == constant.name && cls == constant.cls) return &constant;
    }
    return nullptr;
}

}  // namespace vm::pc
