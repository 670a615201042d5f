#pragma once
// The preview's player: plays a built composition at 30 frames a second on its own
// thread, decoding each video track with a LayerReader and drawing frames with the
// frame renderer, and hands the newest finished frame to the screen by signal. A
// second thread mixes the sound into the output's ring.
#include "editor_model/session/preview_player.hpp"
#include "render/player/audio_output.hpp"
#include "render/player/playback_clock.hpp"
#include "render/player/player_frame.hpp"

#include <QObject>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrova::render {

class CompositionPlayer final : public QObject, public editor_model::PreviewPlayer {
    Q_OBJECT

public:
    // The composition's frame grid: frame n shows from n / framesPerSecond seconds.
    static constexpr int framesPerSecond = 30;
    // Output frames held at once: the one on screen, the one waiting and the ones
    // being drawn.
    static constexpr int framePoolSize = 6;
    // Frames drawn ahead of the one on screen while playing.
    static constexpr std::size_t renderAhead = 3;

    struct Options {
        Options() = default;
        Options(std::shared_ptr<PlaybackClock> clock, std::shared_ptr<AudioOutput> audio = nullptr)
            : clock(std::move(clock)), audio(std::move(audio)) {}

        // Without one, the sound card's clock when sound plays, else the monotonic
        // clock. An AudioClock given here is told when playback runs.
        std::shared_ptr<PlaybackClock> clock;
        // Without one, the system's output (silent under KESTROVA_AUDIO_OUTPUT=none).
        std::shared_ptr<AudioOutput> audio;
    };

    explicit CompositionPlayer(Options options, QObject* parent = nullptr);
    explicit CompositionPlayer(QObject* parent = nullptr) : CompositionPlayer(Options{}, parent) {}
    // Ends the player's thread; pending seek completions are dropped.
    ~CompositionPlayer() override;

    std::optional<ItemId> currentItem() const override;
    void replaceCurrentItem(const editor_model::CompositionHandle& composition) override;
    void applyLook(const editor_model::CompositionHandle& look) override;
    void seekExact(std::int64_t ticks, std::function<void()> done) override;
    void play() override;
    void pause() override;
    double currentTime() const override;

    // The same as applyLook.
    void setLook(const editor_model::CompositionHandle& look) { applyLook(look); }
    // Seeks to `ticks` / 600 s exactly; `completion` runs on the main thread with true
    // once that frame is on screen, or with false when a newer seek came first.
    void seek(std::int64_t ticks, std::function<void(bool finished)> completion);

    double rate() const;
    double duration() const;
    // Frames not drawn by their time plus half a frame, since the player was made.
    std::int64_t droppedFrames() const;
    // Frames handed to the screen since the player was made.
    std::int64_t presentedFrames() const;
    // The newest frame handed to the screen; none before the first.
    VideoFrameHandle latestFrame() const;
    // Frames are drawn no larger than this (aspect kept); empty means canvas size.
    void setTargetSize(QSize pixels);

signals:
    // On the main thread; only the newest frame is passed on when several wait.
    void frameReady(const kestrova::render::VideoFrameHandle& frame);

private:
    struct Shared;
    void deliver();

    std::shared_ptr<Shared> shared_;
    VideoFrameHandle latest_;
};

}  // namespace kestrova::render
