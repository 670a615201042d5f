#include <string_view>
#include <vector>

#include "entries/document/peer_sync_entry.hpp"

// One run reaches tens of thousands of coverage features (three peers, every kind of
// container, every export mode, full delivery), and libFuzzer's entropic scheduling
// then spends most of its time counting how often each feature was seen: plain
// scheduling runs several times as many inputs. An -entropic flag given still wins.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::string_view((*argv)[i]).starts_with("-entropic=")) return 0;
    }
    static char plain[] = "-entropic=0";
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(plain);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::fuzz::peer_sync_entry(data, size);
    return 0;
}
