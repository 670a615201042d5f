/*
 * Builds the whole stack in the constructor: an engine project is created, its timeline goes into
 * a session over the model, and the controller gets pointers to that session, the model and the UI
 * state. Tests act through the controller or the model, then call settle() before looking at
 * results, because work passes through the save queue and comes back as Qt events. Debounced work
 * waits until a test advances the manual clock.
 */
#pragma once
// A new project in the real engine, open in an editor session on the manual clock
// with stand-in preview parts, and the Versions tab's controller over it.
#include "editor_model/editor_model.hpp"
#include "editor_model/session/editor_session.hpp"
#include "fake_preview.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "manual_scheduler.hpp"
#include "versions/versions_controller.hpp"

#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace kestrova::versions::testing {

class EngineProject {
public:
    explicit EngineProject(const std::string& name) {
        namespace ffi = kestrova::ve_ffi;
        // The process id keeps runs in separate processes apart, but two projects given the same
        // name in one process also get the same string here.
        auto project = ffi::create_project(name + " " + std::to_string(::getpid()));
        if (!project) throw std::runtime_error("create_project: " + project.error().description());
        path = QString::fromStdString(project->path);
        auto timeline = ffi::load_timeline(project->path);
        if (!timeline) throw std::runtime_error("load_timeline: " + timeline.error().description());
        session = std::make_unique<editor_model::EditorSession>(
            QStringLiteral("Round"), path, *timeline, model,
            editor_model::SessionParts{clock, builder, player, hooks, &queue});
        session->loadProject();
        clock->advance(0);
        builder->completeAll();
        settle();
        VersionsController::Services services;
        services.session = session.get();
        services.model = &model;
        services.ui = &ui;
        controller = std::make_unique<VersionsController>(std::move(services));
    }
    ~EngineProject() {
        // The controller holds raw pointers to the session, the model and the UI state, so it goes
        // first; the session goes next, while the model and queue it was given still exist.
        controller.reset();
        session.reset();
    }

    // Runs the save worker and the main thread until both are idle; returns the time
    // the main thread spent on what the worker posted back.
    std::chrono::steady_clock::duration settle() {
        std::chrono::steady_clock::duration onMain{};
        // Each round waits for a marker task, relying on the queue to run tasks in order, then
        // handles posted events. An event may submit new work, hence the repeats; eight rounds is
        // a fixed bound.
        for (int i = 0; i < 8; ++i) {
            std::promise<void> reached;
            auto future = reached.get_future();
            queue.submit([&reached] { reached.set_value(); });
            future.wait();
            const auto start = std::chrono::steady_clock::now();
            for (int j = 0; j < 3; ++j) QCoreApplication::processEvents();
            onMain += std::chrono::steady_clock::now() - start;
        }
        return onMain;
    }

    QString path;
    editor_model::EditorModel model;
    editor_model::SaveQueue queue;
    std::shared_ptr<editor_model::testing::ManualScheduler> clock =
        std::make_shared<editor_model::testing::ManualScheduler>();
    std::shared_ptr<editor_model::testing::FakeBuilder> builder = std::make_shared<editor_model::testing::FakeBuilder>();
    std::shared_ptr<editor_model::testing::FakePlayer> player = std::make_shared<editor_model::testing::FakePlayer>();
    std::shared_ptr<editor_model::testing::RecordingHooks> hooks =
        std::make_shared<editor_model::testing::RecordingHooks>();
    std::unique_ptr<editor_model::EditorSession> session;
    VersionsUiState ui;
    std::unique_ptr<VersionsController> controller;
};

}  // namespace kestrova::versions::testing
