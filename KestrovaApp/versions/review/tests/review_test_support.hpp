/*
 * Puts the shared host under a test's control by replacing its clock, workers, export and viewer
 * factory. Work the host sends to the background lands in `pending` and stays there until
 * `runWorkers` calls it, so a test can examine the state between steps. `exports` records the
 * paths asked for, and a non-empty `exportError` makes the next export fail. The second fixture
 * adds a controller whose seeks and copied texts are recorded instead of carried out.
 */
#pragma once
// The review host on the manual clock with a held worker queue, a stand-in proxy
// export and stand-in viewers, over an editor session against the stand-in engine.
#include "session_test_support.hpp"
#include "shell/defaults/app_defaults.hpp"
#include "support/engine_script.hpp"
#include "versions/review/review_controller.hpp"
#include "versions/review/streaming/review_signaling.hpp"
#include "versions/review_host.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <deque>
#include <filesystem>
#include <fstream>

namespace kestrova::versions::testing {

namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;

inline ffi::FfiReviewComment comment(std::string id, std::string author, double t, std::string body,
                                     bool resolved = false) {
    ffi::FfiReviewComment c;
    c.id = std::move(id);
    c.author = std::move(author);
    c.t = t;
    c.body = std::move(body);
    c.resolved = resolved;
    return c;
}

inline ffi::FfiReview review(std::string token, std::string url) {
    ffi::FfiReview r;
    r.token = std::move(token);
    r.url = std::move(url);
    return r;
}

struct NullViewers final : ViewerConnectionFactory {
    std::unique_ptr<ViewerConnection> open(const ProxyFile&, ViewerEvents) override { return nullptr; }
};

class ReviewHostTest : public editor_model::testing::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        ::setenv("TMPDIR", temp.c_str(), 1);
        // The review copy goes into the user's private cache folder.
        ::setenv("XDG_CACHE_HOME", temp.c_str(), 1);
        QDir().mkpath(QString::fromStdString(temp));
        ReviewHost::Seams seams;
        seams.scheduler = clock;
        seams.background = [this](std::function<void()> work) { pending.push_back(std::move(work)); };
        seams.exportProxy = [this](const ProxyJob& job, std::shared_ptr<const std::atomic<bool>>) -> ProxyResult {
            // Recorded before the failure check, so a failed export still counts as attempted.
            exports.push_back(job.path);
            if (!exportError.empty()) return exportError;
            std::ofstream(job.path, std::ios::binary) << "proxy bytes";
            return ProxyExported{job.path, 3.5};
        };
        seams.viewers = viewerFactory();
        // Tokens are stored per project and would otherwise turn a later test's first share into a
        // reuse.
        for (const char* project : {"/home/a/Videos/Kestrova/Trip", "/home/a/Videos/Kestrova/Other"}) {
            timeline::AppDefaults::setReviewToken(QString::fromLatin1(project), {});
        }
        host().useSeams(std::move(seams));
    }
    void TearDown() override {
        // The seams capture this fixture while the host lives on, so they are taken out before its
        // members go away.
        host().useSeams({});
        // Jobs still held are dropped without being run.
        pending.clear();
        ::unsetenv("KESTROVA_ACCOUNT_URL");
        SessionTest::TearDown();
    }

    static ReviewHost& host() { return ReviewHost::shared(); }
    // Lets a derived fixture supply its own viewers; `SetUp` asks for them before installing the
    // seams.
    virtual std::shared_ptr<ViewerConnectionFactory> viewerFactory() { return std::make_shared<NullViewers>(); }

    // Runs the held worker jobs (and any they queue), then delivers their answers.
    void runWorkers() {
        // Handling one job's answer can queue the next, as creating a review queues the export, so
        // draining once is not enough. Ten rounds bound the loop should the host keep queueing.
        for (int round = 0; round < 10; ++round) {
            while (!pending.empty()) {
                // Moved out and popped before the call, because the job may itself add to the
                // queue.
                auto work = std::move(pending.front());
                pending.pop_front();
                work();
            }
            QCoreApplication::processEvents();
            if (pending.empty()) break;
        }
    }

    ProxyCut cut() { return ProxyCut{nullptr, 3.5, render::ProjectFormat{1920, 1080, 30}}; }
    // Where review copies go: "review" in the private cache folder.
    std::filesystem::path reviewFolder() const { return std::filesystem::path(temp) / "kestrova" / "review"; }

    // The process id keeps test programs running side by side out of each other's folders.
    std::string temp = QDir::tempPath().toStdString() + "/kestrova-review-" + std::to_string(::getpid());
    std::deque<std::function<void()>> pending;
    std::vector<std::string> exports;
    std::string exportError;
};

// The host as above, and an editor's review controller over the loaded session.
class ReviewControllerTest : public ReviewHostTest {
protected:
    // The session is loaded before the controller receives its raw pointers to the session, model
    // and UI state.
    void SetUp() override {
        ReviewHostTest::SetUp();
        loadedWithItem(editor_model::testing::smallTimeline());
        ReviewController::Services services;
        services.session = session.get();
        services.model = &model;
        services.ui = &ui;
        services.seekTo = [this](double t) { seeks.push_back(t); };
        services.copyText = [this](const QString& text) { copied.push_back(text); };
        controller = std::make_unique<ReviewController>(std::move(services));
    }
    void TearDown() override {
        // Destroyed first, as it holds pointers into the session that the base class takes down.
        controller.reset();
        ReviewHostTest::TearDown();
    }

    ReviewUiState ui;
    std::vector<double> seeks;
    std::vector<QString> copied;
    std::unique_ptr<ReviewController> controller;
};

}  // namespace kestrova::versions::testing
