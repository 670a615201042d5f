#pragma once
// One finished preview picture as the player hands it to the screen.
#include "render/frames/frame_pool.hpp"

#include <QImage>
#include <QMetaType>

#include <cstdint>
#include <memory>

namespace kestrova::render {

struct PlayerFrame {
    PooledFrame pooled;
    std::int64_t index = 0;  // composition frame number, at 30 a second
    std::uint64_t item = 0;  // the player item it was drawn from

    // A view of the pixels, valid while this frame lives.
    QImage image() const { return pooled.frame().image(); }
};

// Shared by the player and the views that show it; the buffer goes back to the
// player's pool when the last holder lets go.
using VideoFrameHandle = std::shared_ptr<const PlayerFrame>;

}  // namespace kestrova::render

Q_DECLARE_METATYPE(kestrova::render::VideoFrameHandle)
