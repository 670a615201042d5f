#pragma once
// Test-only: lowers the transcription operation's file-size limit for the life
// of the object. Not part of the exported interface.
#include <cstdint>

namespace ve_ffi::testing {

class ScopedAudioReadLimit {
public:
    explicit ScopedAudioReadLimit(std::uint64_t limit);
    ~ScopedAudioReadLimit();
    ScopedAudioReadLimit(const ScopedAudioReadLimit&) = delete;
    ScopedAudioReadLimit& operator=(const ScopedAudioReadLimit&) = delete;

private:
    std::uint64_t previous_;
};

}  // namespace ve_ffi::testing
