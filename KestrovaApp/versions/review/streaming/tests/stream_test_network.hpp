#pragma once
// The private network the streaming tests, the benchmark and the browser check run
// in: a veth pair holding 198.18.0.1 and 198.18.0.2 (ICE never offers loopback
// addresses). Entered before any thread starts, so every thread is inside it; needs
// root, as the transport's own network tests do.
#include <cstdlib>
#include <sched.h>
#include <unistd.h>

namespace kestrova::versions::testing {

inline bool enterPrivateTestNetwork() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
    return std::system("ip link set lo up && ip link add kv0 type veth peer name kv1 && "
                       "ip addr add 198.18.0.1/24 dev kv0 && ip addr add 198.18.0.2/24 dev kv1 && "
                       "ip link set kv0 up && ip link set kv1 up && ip route add default via 198.18.0.2 dev kv0") == 0;
}

// True when the program runs in its own network with the two test addresses.
bool& privateNetworkReady();

}  // namespace kestrova::versions::testing
