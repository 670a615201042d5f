/*
 * Turns a render call into a clip folder and a job that records into it. A missing data folder, a
 * folder that cannot be made and an empty list are answered from here; otherwise the callbacks
 * move into a SceneRenderJob, which gives the answer itself.
 */
#include "demos/render/demo_scene_renderer.hpp"

#include "scene_render_job.hpp"

#include "ve_core/paths.hpp"

#include <QMetaObject>
#include <QString>
#include <QUuid>

namespace kestrova::demos {

DemoSceneRenderer::DemoSceneRenderer(DemoSceneRendererOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

// Jobs are children: each drops its page and unfinished writer, so no partial clip stays.
DemoSceneRenderer::~DemoSceneRenderer() = default;

void DemoSceneRenderer::render(std::vector<ve_ffi::FfiDemoMock> mocks, Progress progress, Done done,
                               StillWanted stillWanted) {
    // Moves `done` out of the caller's frame, so it can run once per call and each use must
    // return. The queued call has the renderer as context: destroying the renderer first drops the
    // answer.
    auto answerLater = [this, &done](Result result) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
            Qt::QueuedConnection);
    };
    const auto data = ve_core::paths::data_dir();
    if (!data) {
        return answerLater(ve_core::unexpected(DemoRenderError::files(QStringLiteral("No home folder to keep demo clips in"))));
    }
    const auto upper = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    const auto folder = *data / "demo-media" / upper;
    if (const auto error = ve_core::paths::create_private_dirs(folder)) {
        return answerLater(ve_core::unexpected(DemoRenderError::files(QString::fromStdString(error.message()))));
    }
    // The folder already exists by now, so an empty list still leaves one behind.
    if (mocks.empty()) return answerLater(std::vector<DemoRenderedScene>{});
    auto* job = new SceneRenderJob(std::move(mocks), QString::fromStdString(folder.string()), options_,
                                   std::move(progress), std::move(done), std::move(stillWanted), this);
    job->start();
}

}  // namespace kestrova::demos
