#pragma once
// What the compiler knows of the native classes beyond their methods: the
// native class of a class path, each class's parent, the fields of the two
// native value records that scripts reach directly, and the named constants.
// Fixed tables; names are spelled as the data and the native table spell them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vm::pc {

struct NativeConstant {
    const char* cls;  // short class name
    const char* name;
    std::int64_t value;  // used by scripts as a 32-bit unsigned constant
};

extern const std::array<NativeConstant, 79> kNativeConstants;

struct EmbeddedField {
    std::uint32_t offset;
    const char* type;  // always "CObject::CVector"
};

// The native class of the objects of a class path (exact match); CActor for
// any other path.
std::string native_of_path(const std::string& class_path);

// The parent class; CObject for a class the table does not list, and none
// (null) for CObject itself.
const char* native_parent(std::string_view cls);

// The byte offset of a 4-byte field of CVector or CAttackInfo (short names).
std::optional<std::uint32_t> native_field(std::string_view cls, std::string_view field);

// A CObject::CVector embedded in CCoordinateSystem or CAttackInfo.
std::optional<EmbeddedField> native_embedded(std::string_view cls, std::string_view field);

// The first constant in table order called `name` and, unless `cls` is empty,
// belonging to class `cls`; null when there is none.
const NativeConstant* native_constant(std::string_view name, std::string_view cls);

}  // namespace vm::pc
