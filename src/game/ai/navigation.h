#pragma once
// Navigation: the links between area affectors that the data authors, the
// area that holds a point, and a chain of areas from a creature to its
// target found by a best-first search in waves.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace game {

class World;
struct GameObject;

class Navigation {
public:
    using Point = std::array<float, 3>;

    struct Link {
        GameObject* link = nullptr;  // the link property
        GameObject* from = nullptr;  // its parent area
        GameObject* to = nullptr;
        bool open = true;
        float cost = 0.0f;
        float estimate = 0.0f;
        Link* previous = nullptr;
    };

    struct Path {
        std::vector<GameObject*> areas;  // goal first, next area last
        Point target{1e30f, 0.0f, 0.0f};
        float stamp = -1e9f;
    };

    explicit Navigation(World& w) : world(&w) {}

    void build();
    GameObject* area_at(const Point& point);
    void calculate(Path& path, GameObject& creature, const Point& target);
    Point move_to(Path& path, GameObject& creature, float* distance);
    // False when there is no navigation at all: heading and distance are
    // then left as the caller had them.
    bool steer(GameObject& creature, const Point& target, Point* heading, float* distance);
    float scene_ms() const;

    World* world;
    bool built = false;
    std::vector<Link> links;
    std::vector<GameObject*> areas;
    std::map<GameObject*, Path> paths;

private:
    GameObject* test_sphere();
    bool is_area(const GameObject* o) const;

    GameObject* sphere_ = nullptr;  // "NavigationTestSphere", kept so the store is not searched each probe
};

}  // namespace game
