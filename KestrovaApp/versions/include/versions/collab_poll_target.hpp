#pragma once
// What the collaboration poll needs of an open editor.
#include "kestrova/ve_ffi/records.hpp"

#include <optional>

namespace kestrova::versions {

class CollabPollTarget {
public:
    virtual ~CollabPollTarget() = default;
    virtual void setCollabState(std::optional<ve_ffi::FfiCollabInfo> state) = 0;
};

}  // namespace kestrova::versions
