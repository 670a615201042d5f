/*
 * Gives a preview builder that reports no composition and a player that only tracks an item number
 * and a time.
 */
#include "editor_model/session/preview_builder.hpp"
#include "editor_model/session/preview_player.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace kestrova::editor_model {

void NoPreviewBuilder::build(std::function<void(CompositionHandle)> done) {
    if (!done) return;
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        done(nullptr);
        return;
    }
    // Queued, so the callback runs from the event loop after build has returned.
    QMetaObject::invokeMethod(app, [done = std::move(done)] { done(nullptr); }, Qt::QueuedConnection);
}

void ItemOnlyPlayer::replaceCurrentItem(const CompositionHandle& composition) {
    time_ = 0;
    if (composition) {
        // The same composition set twice still counts as a new item.
        current_ = next_++;
    } else {
        current_.reset();
    }
}

void ItemOnlyPlayer::seekExact(std::int64_t ticks, std::function<void()> done) {
    if (current_) time_ = static_cast<double>(ticks) / static_cast<double>(timescale);
    if (done) done();
}

}  // namespace kestrova::editor_model
