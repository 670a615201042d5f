#pragma once
// Test-only: the clip-understanding operations wait between polls through this
// sleeper for the life of the object. Not part of the exported interface.
#include <memory>

#include "ve_core/sleeper.hpp"

namespace ve_ffi::testing {

class ScopedVideoUnderstandingSleeper {
public:
    explicit ScopedVideoUnderstandingSleeper(std::shared_ptr<ve_core::Sleeper> sleeper);
    ~ScopedVideoUnderstandingSleeper();
    ScopedVideoUnderstandingSleeper(const ScopedVideoUnderstandingSleeper&) = delete;
    ScopedVideoUnderstandingSleeper& operator=(const ScopedVideoUnderstandingSleeper&) = delete;

private:
    std::shared_ptr<ve_core::Sleeper> previous_;
};

}  // namespace ve_ffi::testing
