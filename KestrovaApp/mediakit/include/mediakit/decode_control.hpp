#pragma once
// Process-wide controls of the media kit's decoders.
#include <cstdint>

namespace kestrova::mediakit {

// Asks every running decode to stop between packets (at process exit). Readers
// stopped this way report failure, so nothing they read gets cached.
void request_stop();
bool stop_requested();
// For tests: lets decodes run again after request_stop().
void clear_stop_request();

// How many decoders the kit has opened in this process; tests use it to show that
// an answer came from a cache.
std::uint64_t decoders_opened();

}  // namespace kestrova::mediakit
