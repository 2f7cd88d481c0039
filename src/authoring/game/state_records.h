#pragma once
// The record of a "StateManager" object: whether its object's states are
// sent by the server or the clients and recorded, and the network defaults
// of those states.
//
//   authoring::StateManagerRecord r;
//   r.recorded = false;
//   builder.add("StateManager", "StateManager").contents(r.bytes());
#include <cstdint>
#include <optional>

#include "authoring/objects_builder.h"

namespace authoring {

struct StateManagerNetwork {
    std::uint8_t version = 1;
    std::uint32_t authority = 1;
    std::uint32_t significance = 1;
    std::uint32_t send_class = 0;
    std::uint32_t preload = 0;
};

struct StateManagerRecord {
    // Chunk 1: version 1 stores the block and two bytes, version 2 five more.
    std::uint8_t version = 2;
    Bytes block;
    std::uint8_t client_sends = 0;
    std::uint8_t server_sends = 1;
    std::uint8_t recorded = 1;
    std::uint8_t fourth = 0;
    std::uint8_t fifth = 0;
    std::uint8_t lag_compensated = 0;
    std::uint8_t seventh = 0;
    std::optional<StateManagerNetwork> network;  // chunk 2
    Bytes bytes() const;  // the object's contents
};

}  // namespace authoring
