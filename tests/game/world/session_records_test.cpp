#include <gtest/gtest.h>

#include <memory>

#include "game/world/game_object.h"
#include "game/world/session_records.h"

namespace {

game::SessionSlot& add_slot(game::SessionState& s, game::GameObject* object) {
    s.slots.push_back(std::make_unique<game::SessionSlot>());
    s.slots.back()->object = object;
    return *s.slots.back();
}

// slot_of remembers where it found each object; what it answers must stay
// what a walk over the slots answers as slots are made and their objects
// destroyed.
TEST(SessionSlots, SlotOfFollowsSlotsMadeAndObjectsCleared) {
    game::GameObject a, b, c;
    game::SessionState s;
    add_slot(s, &a);
    game::SessionSlot& second = add_slot(s, &b);
    EXPECT_EQ(s.slot_of(&b), &second);
    EXPECT_EQ(s.slot_of(&b), &second);
    EXPECT_EQ(s.slot_of(&c), nullptr);
    EXPECT_EQ(s.slot_of(nullptr), nullptr);

    // A slot made empty and given its object later, as create_slot does.
    game::SessionSlot& third = add_slot(s, nullptr);
    EXPECT_EQ(s.slot_of(&c), nullptr);
    third.object = &c;
    EXPECT_EQ(s.slot_of(&c), &third);

    // Destroying a slot's object clears the slot's record of it.
    second.object = nullptr;
    EXPECT_EQ(s.slot_of(&b), nullptr);
    EXPECT_EQ(s.slot_of(&a), s.slots.front().get());
}

}  // namespace
