/*
 * Serialises a state manager's settings as one chunk, or two when network defaults are set, with
 * each part's version as its chunk id.
 */
#include "authoring/game/state_records.h"

#include "data/contents.h"

namespace authoring {

Bytes StateManagerRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        w.block(block);
        w.data.push_back(client_sends);
        w.data.push_back(server_sends);
        // Leaves only the lambda: the chunk is still closed and the network part still follows.
        if (version != 2) return;
        for (std::uint8_t b : {recorded, fourth, fifth, lag_compensated, seventh}) w.data.push_back(b);
    });
    if (network) {
        write_chunk(w, network->version, [&] {
            w.u32(network->authority);
            w.u32(network->significance);
            w.u32(network->send_class);
            w.u32(network->preload);
        });
    }
    return w.data;
}

}  // namespace authoring
