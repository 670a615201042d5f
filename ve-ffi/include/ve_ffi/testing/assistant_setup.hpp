#pragma once
// Test-only: what every assistant built while the object lives gets besides the
// engine's defaults (a sleeper that records waits, a change to the finished
// assistant such as its chat function). Not part of the exported interface.
#include <functional>
#include <memory>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_ffi::testing {

struct AssistantSetup {
    std::shared_ptr<ve_core::Sleeper> sleeper;
    std::function<void(ve_brain::Orchestrator&)> adjust;
};

class ScopedAssistantSetup {
public:
    explicit ScopedAssistantSetup(AssistantSetup setup);
    ~ScopedAssistantSetup();
    ScopedAssistantSetup(const ScopedAssistantSetup&) = delete;
    ScopedAssistantSetup& operator=(const ScopedAssistantSetup&) = delete;

private:
    AssistantSetup previous_;
};

}  // namespace ve_ffi::testing
