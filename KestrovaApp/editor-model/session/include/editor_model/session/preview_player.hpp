#pragma once

#include "editor_model/session/preview_builder.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrova::editor_model {

// The preview's player, as the session drives it: it holds at most one item made
// from a built composition and is never replaced itself.
class PreviewPlayer {
public:
    using ItemId = std::uint64_t;
    // Seek positions are exact times on this scale (ticks per second).
    static constexpr std::int64_t timescale = 600;

    virtual ~PreviewPlayer() = default;

    virtual std::optional<ItemId> currentItem() const = 0;
    // A new item made from `composition` (with its audio mix, then its video
    // composition) becomes current; with none, the player holds no item.
    virtual void replaceCurrentItem(const CompositionHandle& composition) = 0;
    // The current item takes the video composition, then the audio mix, of `look`;
    // its asset, position and play state stay. Nothing without a current item.
    virtual void applyLook(const CompositionHandle& look) = 0;
    // Seeks the current item to `ticks` / timescale seconds with zero tolerance;
    // `done` runs on the main thread once the seek has finished.
    virtual void seekExact(std::int64_t ticks, std::function<void()> done) = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    // Seconds into the current item; 0 without one.
    virtual double currentTime() const = 0;
};

// Holds items without showing them: the stand-in until the preview has a player.
class ItemOnlyPlayer final : public PreviewPlayer {
public:
    std::optional<ItemId> currentItem() const override { return current_; }
    void replaceCurrentItem(const CompositionHandle& composition) override;
    void applyLook(const CompositionHandle&) override {}
    void seekExact(std::int64_t ticks, std::function<void()> done) override;
    void play() override {}
    void pause() override {}
    double currentTime() const override { return time_; }

private:
    std::optional<ItemId> current_;
    ItemId next_ = 1;
    double time_ = 0;
};

}  // namespace kestrova::editor_model
