#pragma once
// The editor's player until the preview has one: it never holds an item, its time
// is always 0 and pausing it does nothing.
#include "editor_model/session/preview_player.hpp"

namespace kestrova::timeline {

class NullPreviewPlayer final : public editor_model::PreviewPlayer {
public:
    std::optional<ItemId> currentItem() const override { return std::nullopt; }
    void replaceCurrentItem(const editor_model::CompositionHandle&) override {}
    void applyLook(const editor_model::CompositionHandle&) override {}
    void seekExact(std::int64_t, std::function<void()> done) override {
        if (done) done();
    }
    void play() override {}
    void pause() override {}
    double currentTime() const override { return 0; }
};

}  // namespace kestrova::timeline
