#pragma once
// The links of session modifiers: which objects are a modifier's properties
// and which its sub-modifiers.
#include <vector>

#include "authoring/objects_builder.h"

namespace authoring {

inline constexpr const char* kModifierClassPath = "SessionModifier\\StandardSessionMaster";

// The links of a session modifier: two empty chunks, then a chunk whose
// parts are its properties, its first and its second sub-modifier lists.
Bytes modifier_links(const std::vector<Ref>& properties, const std::vector<Ref>& sub_modifiers = {},
                     const std::vector<Ref>& more_sub_modifiers = {});
// The links of another modifier (a slot modifier): an empty chunk, then a
// chunk whose parts are its properties, an unused part and its extra
// references.
Bytes slot_modifier_links(const std::vector<Ref>& properties, const std::vector<Ref>& extra = {});

}  // namespace authoring
