// The server information block, as the server browser decodes what a LAN
// answer carries from anyone on the network.
#include <cstddef>
#include <cstdint>

#include "game/net/server_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    game::NetServerInfo info;
    if (!game::decode_server_info({data, size}, info)) return 0;
    // What decodes writes back to a block that decodes alike.
    game::NetServerInfo again;
    if (!game::decode_server_info(game::encode_server_info(info), again)) __builtin_trap();
    if (again.server_name != info.server_name || again.match != info.match || again.port != info.port ||
        again.session_id != info.session_id || again.clients != info.clients || again.data_hash != info.data_hash)
        __builtin_trap();
    return 0;
}
