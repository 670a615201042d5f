#pragma once
// Endpoint settings that keep every connection on 127.0.0.1, with no relay.
#include "ve_collab/socket_address.hpp"
#include "ve_collab/transport/endpoint.hpp"

namespace ve_collab_test {

inline ve_collab::transport::EndpointConfig loopback_config() {
    ve_collab::transport::EndpointConfig config;
    config.listen = ve_collab::SocketAddress::parse("127.0.0.1:0");
    config.relay_url = "none";
    return config;
}

}  // namespace ve_collab_test
