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

#if defined(__SANITIZE_THREAD__)
// The WebRTC stack's libraries are not built with the thread checker, so every
// packet they copy between their threads looks like a race on a fresh buffer. The
// suppressions file names those libraries, but before consulting it the checker
// looks each raced address up in a list of every address that ever raced, one
// entry at a time and under one lock for all threads: half a megabyte sent adds
// well over a hundred thousand entries, and the transfer slows to a chunk every
// two seconds. Without that list a suppressed race costs a lookup among the few
// suppressions that have fired; races of ours are still told apart by their
// stacks. Options given in TSAN_OPTIONS still apply over this one.
extern "C" const char* __tsan_default_options() { return "suppress_equal_addresses=0"; }
#endif

int main(int argc, char** argv) {
    ::setenv("KESTROVA_STUN_URL", "none", 1);
    kestrova::versions::testing::privateNetworkReady() = kestrova::versions::testing::enterPrivateTestNetwork();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
