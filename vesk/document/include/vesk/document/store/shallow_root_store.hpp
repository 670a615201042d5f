#pragma once
// The state of every container at the version where a shallow history starts. Loaded
// once from a shallow snapshot and never changed; the history reads older container
// content through it.
#include <memory>

#include "vesk/document/store/inner_store.hpp"
#include "vesk/document/sync/plain_lock.hpp"
#include "vesk/history/version/frontiers.hpp"

namespace vesk {

class ShallowRootStore {
public:
    ShallowRootStore(Frontiers frontiers, InnerStore store) : frontiers_(std::move(frontiers)), store_(std::move(store)) {}

    const Frontiers& frontiers() const noexcept { return frontiers_; }
    PlainMutex<InnerStore>& store() noexcept { return store_; }

private:
    Frontiers frontiers_;
    PlainMutex<InnerStore> store_;
};

}  // namespace vesk
