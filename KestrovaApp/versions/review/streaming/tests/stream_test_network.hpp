#pragma once
// The private network the streaming tests, the benchmark and the browser check run
// in: a veth pair holding 198.18.0.1 and 198.18.0.2 (ICE never offers loopback
// addresses). Entered before any thread starts, so every thread is inside it; needs
// root, as the transport's own network tests do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sched.h>
#include <unistd.h>

namespace kestrova::versions::testing {

inline bool enterPrivateTestNetwork() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
    return std::system("ip link set lo up && ip link add kv0 type veth peer name kv1 && "
                       "ip addr add 198.18.0.1/24 dev kv0 && ip addr add 198.18.0.2/24 dev kv1 && "
                       "ip link set kv0 up && ip link set kv1 up && ip route add default via 198.18.0.2 dev kv0") == 0;
}

// Bytes that do not compress or repeat, for files that must arrive exactly.
inline std::string noiseBytes(std::size_t size, std::uint32_t seed = 2463534242u) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x);
    }
    return bytes;
}

// True when the program runs in its own network with the two test addresses.
bool& privateNetworkReady();

}  // namespace kestrova::versions::testing
