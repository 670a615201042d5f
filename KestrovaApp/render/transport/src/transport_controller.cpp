#include "render/transport/transport_controller.hpp"

#include "render/timecode.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::render {

void TransportController::seekTo(double seconds) {
    const double end = std::max(session_.model().duration(), 0.0);
    const double target = std::isnan(seconds) ? 0.0 : std::max(std::min(seconds, end), 0.0);
    session_.setPlayhead(target);
    // Issued whether or not the player holds an item, and never waited for.
    const auto ticks = static_cast<std::int64_t>(
        std::llround(target * static_cast<double>(editor_model::PreviewPlayer::timescale)));
    session_.player().seekExact(ticks, {});
}

void TransportController::togglePlay() {
    const bool playing = !session_.isPlaying();
    session_.setPlaying(playing);
    // Without a composition the ticker walks the playhead on its own.
    if (!session_.hasComposition()) return;
    if (playing) {
        if (session_.playhead() >= session_.model().duration() - restartWithin) seekTo(0);
        session_.player().play();
    } else {
        session_.player().pause();
    }
}

void TransportController::applyPlayback(double seconds, bool playing) {
    seekTo(seconds);
    session_.setPlaying(playing);
    if (!session_.hasComposition()) return;
    if (playing) {
        session_.player().play();
    } else {
        session_.player().pause();
    }
}

void TransportController::stop() {
    session_.setPlaying(false);
    // Pausing a player without an item is harmless, so it is always done.
    session_.player().pause();
}

void TransportController::jumpToStart() {
    seekTo(0);
    stop();
}

void TransportController::jumpToEnd() {
    seekTo(session_.model().duration());
    stop();
}

std::string TransportController::currentTimeText() const { return timecode(session_.playhead()); }
std::string TransportController::durationText() const { return timecode(session_.model().duration()); }

}  // namespace kestrova::render
