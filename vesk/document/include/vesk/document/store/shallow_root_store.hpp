#pragma once
// The state of every container at the version where a shallow history starts. Loaded
// once from a shallow snapshot and never changed; the history reads older container
// content through it (maps, lists, movable lists and texts; trees are not built yet).
#include <memory>
#include <vector>

#include "vesk/document/store/inner_store.hpp"
#include "vesk/document/sync/plain_lock.hpp"
#include "vesk/history/diff_calc/shallow_root_source.hpp"
#include "vesk/history/version/frontiers.hpp"

namespace vesk {

class ShallowRootStore final : public ShallowRootSource {
public:
    ShallowRootStore(Frontiers frontiers, InnerStore store, RichtextState::Config text_config = nullptr)
        : frontiers_(std::move(frontiers)), text_config_(std::move(text_config)), store_(std::move(store)) {}

    const Frontiers& frontiers() const noexcept { return frontiers_; }
    PlainMutex<InnerStore>& store() noexcept { return store_; }

    Result<std::vector<ContainerIdx>> containers() override;
    Result<std::vector<ShallowMapEntry>> map_entries(ContainerIdx map) override;
    Result<std::vector<ShallowMovableElement>> movable_list_elements(ContainerIdx list) override;
    Result<std::vector<ShallowListAtom>> list_atoms(ContainerIdx list, PeerID peer, Counter start, Counter end) override;
    Result<std::vector<RichtextElement>> richtext_pieces(ContainerIdx text, const IdSpan& span) override;
    Result<std::vector<ShallowTreeNode>> tree_nodes(ContainerIdx tree) override;

private:
    Frontiers frontiers_;
    RichtextState::Config text_config_;
    PlainMutex<InnerStore> store_;
};

// The source of a document without shallow root: nothing is older than its history.
class NoShallowRoot final : public ShallowRootSource {
public:
    Result<std::vector<ContainerIdx>> containers() override { return std::vector<ContainerIdx>{}; }
    Result<std::vector<ShallowMapEntry>> map_entries(ContainerIdx) override { return std::vector<ShallowMapEntry>{}; }
    Result<std::vector<ShallowMovableElement>> movable_list_elements(ContainerIdx) override {
        return std::vector<ShallowMovableElement>{};
    }
    Result<std::vector<ShallowListAtom>> list_atoms(ContainerIdx, PeerID, Counter, Counter) override {
        return std::vector<ShallowListAtom>{};
    }
    Result<std::vector<RichtextElement>> richtext_pieces(ContainerIdx, const IdSpan&) override {
        return std::vector<RichtextElement>{};
    }
    Result<std::vector<ShallowTreeNode>> tree_nodes(ContainerIdx) override { return std::vector<ShallowTreeNode>{}; }
};

}  // namespace vesk
