/*
 * Translates class names as scripts write them into the backslash-separated class paths of the
 * data model, and tells whether a given path belongs to that model. One constant table serves both
 * jobs: the name lookup strips the prefixes and searches its keys, while the path check gathers
 * its values, a second list of paths and the ancestors of both into a set. Table and set are each
 * built on first use and never change afterwards, so a new entry in the table reaches both
 * lookups.
 */
#include "game/world/class_paths.h"

#include <set>

namespace game {

// The reference stays good for the rest of the program, since the map is a local static built by
// the first call. Callers running during static initialization therefore find it complete too.
const std::map<std::string, std::string>& class_paths() {
    // Keys are class names without their leading C, values the full paths. A path cannot be worked
    // out from its name: "MeshAffector" gives "Actor\\Affector\\Mesh", but "PCode" gives
    // "Behavior". The map sorts its keys itself, so the order of the rows is free; of two rows
    // with the same key only the first would count.
    static const std::map<std::string, std::string> table{
        {"AVIImage", "Image\\AVI"},
        {"Actor", "Actor"},
        {"ActorDeformInfo", "ActorDeformInfo"},
        {"Affector", "Actor\\Affector"},
        {"AnimationSequenceGroup", "AnimationSequenceGroup"},
        {"AnimationSequenceManager", "AnimationSequenceManager"},
        {"AnimationStreamPlayer", "AnimationStreamPlayer"},
        {"AutoExternalSpawner", "ParticleModifier\\AutoExternalSpawner"},
        {"BeamSpawner", "ParticleModifier\\BeamSpawner"},
        {"BillboardedQuadParticleRenderer", "Mesh\\ParticleRenderer\\BillboardedQuad"},
        {"BoxAffector", "Actor\\Affector\\Box"},
        {"Camera", "Camera"},
        {"Cast", "Description\\Cast"},
        {"CityForceField", "Mesh\\CityForceField"},
        {"Class", "Class"},
        {"ClassExecutor", "ClassExecutor"},
        {"CommandManager", "UniqueActorProperty\\CommandManager"},
        {"CommonForce", "UniqueActorProperty\\Force\\Common"},
        {"CommonForceParticleSpawningMaterial", "UniqueActorProperty\\Material\\ParticleSpawningMaterial\\CommonForce"},
        {"ConeAffector", "Actor\\Affector\\Cone"},
        {"ControlCreator", "ControlCreator"},
        {"Creature", "Actor\\Creature"},
        {"CreatureDescription", "Description\\Creature"},
        {"CreatureModel", "FighterModel"},
        {"CubeEnvironmentImage", "Image\\CubeEnvironment"},
        {"DataChannelGeneric", "DataChannel\\Generic"},
        {"Description", "Description"},
        {"DigitalOrientationPropulsionExecutor", "CommandExecutor\\DigitalOrientationPropulsion"},
        {"DirectMusicContainer", "DirectMusicContainer"},
        {"DirectMusicSegment", "Noise2\\DirectMusicSegment"},
        {"Environment", "Actor\\Creature\\Environment"},
        {"EnvironmentDescription", "Description\\Environment"},
        {"Faction", "Actor\\Creature\\Faction"},
        {"FactionDescription", "Description\\Faction"},
        {"FighterDescription", "Description\\Creature\\Fighter"},
        {"FighterModelDescription", "Description\\FighterModelDescription"},
        {"FighterPhysics", "Physics\\Simple\\Fighter"},
        {"Folder", "Folder"},
        {"ForgetCommandModifier", "CommandModifier\\Forget"},
        {"FourFaceTriangleParticleRenderer", "Mesh\\ParticleRenderer\\FourFaceTriangle"},
        {"GenericController", "CreatureController\\Generic"},
        {"Gravity", "ParticleModifier\\Gravity"},
        {"Image", "Image"},
        {"JoystickInputManager", "CreatureController\\JoystickInputManager"},
        {"JoystickInputSequenceGroup", "JoystickInputSequenceGroup"},
        {"KillWithParticles", "ParticleModifier\\KillWithParticles"},
        {"LODSwitchingMesh", "Mesh\\LODSwitchingMesh"},
        {"Light", "Light"},
        {"LighteningSpawner", "ParticleModifier\\LighteningSpawner"},
        {"Listener", "UniqueActorProperty\\Listener"},
        {"ManualParticleSpawner", "ParticleModifier\\ManualParticleSpawner"},
        {"Material", "UniqueActorProperty\\Material"},
        {"Mesh", "Mesh"},
        {"MeshAffector", "Actor\\Affector\\Mesh"},
        {"MeshSpawner", "ParticleModifier\\MeshSpawner"},
        {"MiscellaneousNewParticleFunctions", "ParticleModifier\\MiscellaneousNewParticleFunctions"},
        {"MiscellaneousParticleFunctions", "ParticleModifier\\MiscellaneousParticleFunctions"},
        {"MomentumAndAcceleration", "ParticleModifier\\MomentumAndAcceleration"},
        {"MomentumMonitor", "Physics\\MomentumMonitor"},
        {"MouseAxisController", "CreatureController\\MouseAxis"},
        {"MouseAxisNavigationExecutor", "CommandExecutor\\MouseAxisNavigation"},
        {"MultiStageTextureProcess", "TextureProcess\\MultiStage"},
        {"NavigationLink", "UniqueActorProperty\\NavigationLink"},
        {"NewParticleModifier", "ParticleModifier\\NewParticleModifier"},
        {"Notes", "Notes"},
        {"PCode", "Behavior"},
        {"ParticleGenerator", "ParticleGenerator"},
        {"ParticleModifier", "ParticleModifier"},
        {"ParticleOriginMagnet", "ParticleModifier\\OriginMagnet"},
        {"PassiveActorReference", "Actor\\PassiveReference"},
        {"PassiveObjectReference", "PassiveObjectReference"},
        {"Physics", "Physics"},
        {"Pilot", "Actor\\Creature\\Pilot"},
        {"PilotDescription", "Description\\Pilot"},
        {"PointStreamer", "Mesh\\PointStreamer"},
        {"PrimitiveGeneratorMesh", "Mesh\\PrimitiveGenerator"},
        {"PushDownZModifier", "ParticleModifier\\PushDownZModifier"},
        {"PyramidAffector", "Actor\\Affector\\Pyramid"},
        {"QRV2Fighter", "Actor\\Creature\\QRV2Fighter"},
        {"QRV2FighterImageFilter", "ImageFilter\\QRV2Fighter"},
        {"QRV2Projectile", "Actor\\Creature\\QRV2Projectile"},
        {"QRVDanger", "UniqueActorProperty\\Danger\\QRV"},
        {"QRVNeed", "UniqueActorProperty\\Need\\QRV"},
        {"RandomBoxSpawner", "ParticleModifier\\RandomBoxSpawner"},
        {"RandomEllipsoidSpawner", "ParticleModifier\\RandomEllipsoidSpawner"},
        {"ReflectionTextureManager", "TextureManager\\Reflection"},
        {"RenderMaterialProperties", "RenderMaterialProperties"},
        {"RenderTargetImage", "Image\\RenderTarget"},
        {"RingParticleRenderer", "Mesh\\ParticleRenderer\\Ring"},
        {"Rotator", "ParticleModifier\\Rotator"},
        {"ScaleModifier", "ScaleModifier"},
        {"SessionMasterDescription", "Description\\SessionMaster"},
        {"SessionModifierDescription", "Description\\SessionModifier"},
        {"SimplePhysics", "Physics\\Simple"},
        {"Sparks", "Mesh\\Sparks"},
        {"Speaker", "UniqueActorProperty\\Speaker"},
        {"SphereAffector", "Actor\\Affector\\Sphere"},
        {"StandardHookupExecutor", "CommandExecutor\\StandardHookup"},
        {"StandardImage", "Image\\Standard"},
        {"StandardMesh", "Mesh\\Standard"},
        {"StandardSessionModifier", "SessionModifier\\StandardSessionMaster"},
        {"StandardSessionSlotModifier", "StandardSessionSlotModifier"},
        {"StandardStateManager", "StateManager\\Standard"},
        {"StreamNoise", "Noise2\\Stream"},
        {"StreamParticleRenderer", "Mesh\\ParticleRenderer\\StreamParticleRenderer"},
        {"TeleportExecutor", "CommandExecutor\\Teleport"},
        {"TextureManager", "TextureManager"},
        {"ThrusterExecutor", "CommandExecutor\\ThrusterExecutor"},
        {"UVModifier", "UVModifier"},
        {"UniqueActorProperty", "UniqueActorProperty"},
        {"UnitFloatsDataChannel", "DataChannel\\UnitFloats"},
        {"UnloadableObject", "UnloadableObject"},
        {"Value", "Value"},
        {"ValueBOOL", "Value\\BOOL"},
        {"ValueFLOAT", "Value\\FLOAT"},
        {"ValueFLOATImageMap", "Value\\FLOAT\\ImageMap"},
        {"ValueFLOATMathFunction", "Value\\FLOAT\\MathFunction"},
        {"ValueINT", "Value\\INT"},
        {"ValueInterFLOAT", "Value\\FLOAT\\Inter"},
        {"ValueModulatedRGBA", "Value\\RGBA\\ModulatedRGBA"},
        {"ValueObjectReference", "Value\\ObjectReference"},
        {"ValueRGBA", "Value\\RGBA"},
        {"ValueRGBAImageMap", "Value\\RGBA\\ImageMap"},
        {"ValueString", "Value\\String"},
        {"Wind", "ParticleModifier\\Wind"},
    };
    return table;
}

// Takes a name with or without "CObject::" in front and returns its path, or an empty string when
// the table has no such name. "CObject::CSphereAffector" becomes "CSphereAffector", then
// "SphereAffector", and gives "Actor\\Affector\\Sphere". The match is exact, including case.
std::string class_path_of_name(std::string_view name) {
    constexpr std::string_view qualifier = "CObject::";
    // The qualifier is 9 characters long, so a shorter name cannot hold it. It has to go before
    // the class's own C is looked at, because it starts with a C itself.
    if (name.size() > 8 && name.substr(0, qualifier.size()) == qualifier) name.remove_prefix(qualifier.size());
    // Exactly one C goes, so "CCamera" still finds "Camera". A name must arrive with its prefix if
    // the class name proper starts with C: a bare "Camera" would be searched as "amera" and not
    // found. The name can be empty here, when the input was the qualifier alone, and front() needs
    // at least one character.
    if (!name.empty() && name.front() == 'C') name.remove_prefix(1);
    const auto& table = class_paths();
    // The map compares with the default std::less<std::string>, so find needs a real string built
    // from the view.
    const auto found = table.find(std::string(name));
    return found == table.end() ? std::string() : found->second;
}

namespace {

// Classes of the data model that scripts never name, so the table above
// leaves them out, though the engine reads objects of them.
constexpr std::string_view kUnnamedClasses[] = {
    "Actor\\Creature\\QRV2Fighter",
    "Actor\\Creature\\QRV2Projectile",
    "Client\\Standard",
    "ImageFilter\\QRV2Fighter",
    "Noise2\\DirectMusicSegment",
    "Noise2\\Stream",
    "Primitive\\Quad",
    "Primitive\\StatusBar",
    "Primitive\\Text",
    "Scene\\IncidentRecorder",
    "Session\\Standard",
    "UIManager\\EditString",
    "UIManager\\GenericDescriptionSelector\\ChooseFighter",
    "UIManager\\RulesDisplay",
    "UIManager\\VCRControls",
};

}  // namespace

// True only for a complete path, compared exactly: "Actor\\Affector" is known, while the script
// name "SphereAffector", an empty path or one with a trailing backslash is not.
bool known_class_path(std::string_view path) {
    // A class's ancestors are classes too ("UniqueActorProperty\\Need" of
    // "UniqueActorProperty\\Need\\QRV").
    static const std::set<std::string, std::less<>> known = [] {
        // The set owns its strings, so no entry depends on the views it was cut from.
        std::set<std::string, std::less<>> paths;
        const auto enter = [&](std::string_view p) {
            // Enters the text before each backslash, shortest first. "Actor\\Creature\\Pilot" has
            // them at 5 and 14, which enters "Actor" and "Actor\\Creature"; the full path follows
            // after the loop. Ancestors shared by many paths are entered again without effect.
            for (std::size_t at = p.find('\\'); at != std::string_view::npos; at = p.find('\\', at + 1))
                paths.emplace(p.substr(0, at));
            paths.emplace(p);
        };
        // Only the values go in; the script names play no part in this check.
        for (const auto& [name, class_path] : class_paths()) enter(class_path);
        // A path that is also in the table, such as "Noise2\\Stream", merges with its first entry.
        // Others bring new ancestors, such as "UIManager".
        for (std::string_view p : kUnnamedClasses) enter(p);
        return paths;
    }();
    // std::less<> lets the set compare its strings with the view directly, so a lookup makes no
    // copy of the path.
    return known.count(path) != 0;
}

}  // namespace game
