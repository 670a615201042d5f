// The streaming tests run inside a private network of their own when they can.
#include "stream_test_network.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrova::versions::testing {

bool& privateNetworkReady() {
    static bool ready = false;
    return ready;
}

}  // namespace kestrova::versions::testing

int main(int argc, char** argv) {
    ::setenv("KESTROVA_STUN_URL", "none", 1);
    kestrova::versions::testing::privateNetworkReady() = kestrova::versions::testing::enterPrivateTestNetwork();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
