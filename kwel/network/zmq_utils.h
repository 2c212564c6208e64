// Endpoint kinds and the naming rule that turns a publisher's identifier into a ZeroMQ endpoint.
#pragma once

#include <cstdint>
#include <string>

namespace kwel::network {

// Any value other than ipc means TCP.
enum class server_zmq_type : int32_t { ipc = 0, tcp = 1 };
enum class client_zmq_type : int32_t { ipc = 0, tcp = 1 };
enum class server_zmq_client_tracking : int32_t { tracking_off = 0, tracking_on = 1 };

namespace zmq_utils {

// The socket-file path "/tmp/zorvex_ipc_<id>".
std::string id_to_ipc(const char* id);

// "ipc://<id_to_ipc(id)>" or "tcp://localhost:<id>". Empty, with an error in the log, when the text would
// not reach its socket whole: an ipc path longer than a socket address holds, or a text longer than
// the formatting ring keeps. Such identifiers are refused rather than cut.
std::string endpoint(bool ipc, const char* id);

}  // namespace zmq_utils
}  // namespace kwel::network
