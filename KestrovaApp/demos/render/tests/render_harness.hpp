#pragma once
// Renders scenes to completion under a private data folder and reads the clips back.
#include "demos/render/demo_scene_renderer.hpp"
#include "support/page_harness.hpp"

#include "mediakit/frame_grabber.hpp"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace kestrova::demos::testing {

// Every clip of a test goes under its own XDG_DATA_HOME.
class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        previous_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", previous_); }

    QDir mediaRoot() const { return QDir(data_.path() + QStringLiteral("/kestrova/demo-media")); }
    QStringList renderFolders() const { return mediaRoot().entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    struct Run {
        std::optional<SceneRendering::Result> result;
        std::vector<std::pair<int, int>> progress;
    };

    Run render(DemoSceneRenderer& renderer, std::vector<ve_ffi::FfiDemoMock> mocks,
               SceneRendering::StillWanted stillWanted = {}) {
        Run run;
        renderer.render(
            std::move(mocks), [&](int i, int n) { run.progress.emplace_back(i, n); },
            [&](SceneRendering::Result r) { run.result = std::move(r); }, std::move(stillWanted));
        // Far above a render's own time, even on a busy two-core machine.
        waitUntil([&] { return run.result.has_value(); }, std::chrono::seconds(300));
        return run;
    }

    QTemporaryDir data_;
    QByteArray previous_;
};

inline ve_ffi::FfiDemoMock mock(std::uint32_t id, QByteArray html, double seconds = 1.0, std::uint32_t width = 1280,
                                std::uint32_t height = 720) {
    return ve_ffi::FfiDemoMock{id, html.toStdString(), width, height, seconds};
}

// The frames at i/12 s for i in `indices`, decoded from the clip.
inline std::vector<QImage> clipFrames(const QString& path, const std::vector<int>& indices) {
    std::vector<QImage> frames;
    auto grabber = mediakit::FrameGrabber::open(path.toStdString());
    if (!grabber.has_value()) return frames;
    std::vector<double> times;
    for (int i : indices) times.push_back(i / 12.0);
    grabber->grab_batch(times, QSize(1280, 720), mediakit::Tolerance{0.01, 0.01}, [&](mediakit::GrabbedFrame f) {
        frames.push_back(f.image.has_value() ? f.image.value() : QImage());
    });
    return frames;
}

// A page that shows one colour and sends its main frame to `target` at once.
inline QByteArray leavingPage(const char* colour, const QString& target) {
    return QByteArray("<!doctype html><html><head><style>html,body{margin:0;height:100%;background:") + colour +
           ";}</style></head><body><script>location.href = " + ("\"" + target + "\"").toUtf8() +
           ";</script></body></html>";
}

// A page whose load event comes only after its script held the page for `ms`.
inline QByteArray stuckPage(int ms) {
    return QByteArray("<!doctype html><html><body style='background:#000'><script>var t = Date.now(); "
                      "while (Date.now() - t < ") +
           QByteArray::number(ms) + ") {}</script></body></html>";
}

}  // namespace kestrova::demos::testing
