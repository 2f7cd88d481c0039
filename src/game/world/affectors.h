#pragma once
// What destroying an object tells the affector list (affectors.cpp).
namespace game {

class World;

// affectors_changed() for a destroy: the list and its walk are built again,
// but the index of shaped objects is kept, since a destroy gives no object
// a shape. Rescanning every object ever made on every destroy made a long
// match's steps dearer the longer it ran.
void affectors_changed_by_destroy(World& world);

}  // namespace game
