#pragma once
// What subscribers receive: one event per batch of steps of one origin and trigger,
// with each changed container's net change and its path from a root container.
#include <vector>

#include "vesk/containers/event_diff.hpp"
#include "vesk/document/state/paths.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

struct ContainerEvent {
    ContainerID id;
    ContainerIdx idx;
    EventDiff diff;
    Path path;
    bool kind_unknown = false;
};

struct DocEvent {
    Frontiers from;
    Frontiers to;
    InternalString origin;
    EventTrigger trigger = EventTrigger::Local;
    std::vector<ContainerEvent> containers;  // shallowest first
};

}  // namespace vesk
