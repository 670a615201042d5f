#include "shell/app/root_controller.hpp"

#include "kestrova/ve_ffi/operations.hpp"
#include "timeline/editor/editor_controller.hpp"
#include "ve_core/log.hpp"

#include <QQmlEngine>

namespace kestrova::shell {
namespace {

spdlog::logger& rootLog() { return ve_core::log::logger("kestrova::shell::app"); }

}  // namespace

RootController::RootController(std::function<void()> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {}

RootController::~RootController() { leaveEditor(); }

QString RootController::routeKind() const {
    return route_.kind == Route::Kind::editor ? QStringLiteral("editor") : QStringLiteral("welcome");
}

QVariant RootController::preloadedValue() const {
    if (!preloaded_) return {};
    return QVariant::fromValue(*preloaded_);
}

void RootController::setRoute(Route route) {
    if (route == route_) return;
    route_ = std::move(route);
    emit routeChanged();
}

void RootController::open(const QString& name, const QString& path) {
    auto timeline = ve_ffi::load_timeline(path.toStdString());
    // Set before the route, so the new editor gets the timeline of the project it opens.
    if (timeline.has_value()) {
        preloaded_ = std::move(*timeline);
        preloadError_.clear();
    } else {
        preloaded_.reset();
        rootLog().warn("load_timeline failed for {}: {}", path.toStdString(), timeline.error().description());
        preloadError_ = QString::fromStdString(timeline.error().message());
    }
    emit preloadedChanged();
    Route next = Route::editor(name.toStdString(), path.toStdString());
    if (next == route_) return;
    leaveEditor();
    makeEditor(next);
    setRoute(std::move(next));
}

void RootController::makeEditor(const Route& route) {
    timeline::EditorArgs args{QString::fromStdString(route.name), QString::fromStdString(route.path), preloaded_,
                              [this] { back(); }};
    if (editorFactory_) {
        editor_ = editorFactory_(std::move(args));
    } else {
        editor_ = std::make_unique<timeline::EditorController>(std::move(args));
    }
    // A read that failed here is shown by the editor without a second one.
    if (editor_ && !preloaded_ && !preloadError_.isEmpty()) editor_->session().setPreloadFailure(preloadError_);
    // The route owns it; the views only borrow it.
    if (editor_) QQmlEngine::setObjectOwnership(editor_.get(), QQmlEngine::CppOwnership);
    emit editorChanged();
}

void RootController::leaveEditor() {
    if (!editor_) return;
    editor_->leave();
}

void RootController::back() {
    if (route_.kind != Route::Kind::editor) return;
    leaveEditor();
    emit leaving();
    setRoute(Route::welcome());
    // The editor's view is deleted when the event loop is back; the controller goes
    // right after it, so the view's bindings never see it missing.
    if (editor_) editor_.release()->deleteLater();
}

void RootController::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    leaveEditor();
    emit leaving();
    if (quit_) quit_();
}

}  // namespace kestrova::shell
