// The streaming tests run inside a private network of their own when they can (as
// root): a veth pair holding 198.18.0.1 and 198.18.0.2, since ICE never offers
// loopback addresses. Made before any thread starts, so every thread is inside it.
#include "stream_test_network.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sched.h>
#include <unistd.h>

namespace kestrova::versions::testing {

bool& privateNetworkReady() {
    static bool ready = false;
    return ready;
}

}  // namespace kestrova::versions::testing

int main(int argc, char** argv) {
    ::setenv("KESTROVA_STUN_URL", "none", 1);
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0) {
        const int rc = std::system(
            "ip link set lo up && ip link add kv0 type veth peer name kv1 && "
            "ip addr add 198.18.0.1/24 dev kv0 && ip addr add 198.18.0.2/24 dev kv1 && "
            "ip link set kv0 up && ip link set kv1 up");
        kestrova::versions::testing::privateNetworkReady() = rc == 0;
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
