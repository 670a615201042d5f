/*
 * Snapshots the model on the calling thread, builds from that snapshot on the media pool, then
 * posts the result to the main thread, where the callback runs unless the receiver is gone.
 */
#include "render/builder/start_build.hpp"

#include "editor_media/media_pool.hpp"

#include <QPointer>

#include <memory>

namespace kestrova::render {

void startBuild(const editor_model::EditorModel& model, const BuildOptions& options, BuildServices services,
                QObject* receiver, std::function<void(BuildResult)> done) {
    auto snapshot = std::make_shared<const ModelSnapshot>(ModelSnapshot::of(model));
    QPointer<QObject> guard(receiver);
    editor_model::startOnMediaPool(
        [snapshot, options, services = std::move(services), guard, done = std::move(done)]() mutable {
            // Sharing the result lets the posted callable be copied without copying the result
            // itself.
            auto result = std::make_shared<BuildResult>(buildComposition(*snapshot, options, services));
            editor_model::postToMain([guard, done = std::move(done), result] {
                if (guard.isNull() || !done) return;
                done(std::move(*result));
            });
        });
}

}  // namespace kestrova::render
