#include "game/world/world.h"
