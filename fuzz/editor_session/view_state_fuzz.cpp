// Arbitrary bytes as a project's saved view state: the reader either refuses them or
// gives five finite numbers, and what it gives writes and reads back unchanged.
#include "editor_model/session/view_state_store.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kestrova::editor_model::ViewStateStore;
    const auto state = ViewStateStore::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!state) return 0;
    if (!state->isFinite()) std::abort();
    const std::string bytes = ViewStateStore::encode(*state);
    if (bytes.size() > ViewStateStore::maxFileSize) std::abort();
    const auto back = ViewStateStore::parse(bytes);
    if (back != state) std::abort();  // == holds -0 and 0 alike, nothing else
    return 0;
}
