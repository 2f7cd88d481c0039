#pragma once
// What changes to the tree tell the affector list (affectors.cpp).
namespace game {

class World;

// affectors_changed() for a change that gives no object a shape (a destroy,
// a move in the tree, an object entering the scene or leaving the list): the
// list and its walk are built again, but the index of shaped objects is
// kept. Rescanning every object ever made on each of these made a long
// match's steps dearer the longer it ran. A shape given in code still comes
// with affectors_changed(), which rescans.
void tree_changed(World& world);

}  // namespace game
