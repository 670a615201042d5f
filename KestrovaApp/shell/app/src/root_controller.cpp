#include "shell/app/root_controller.hpp"

#include "kestrova/ve_ffi/operations.hpp"
#include "timeline/editor/editor_controller.hpp"

namespace kestrova::shell {

RootController::RootController(std::function<void()> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {}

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
    } else {
        preloaded_.reset();
    }
    emit preloadedChanged();
    setRoute(Route::editor(name.toStdString(), path.toStdString()));
}

void RootController::back() {
    if (route_.kind != Route::Kind::editor) return;
    emit leaving();
    setRoute(Route::welcome());
}

void RootController::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    emit leaving();
    if (quit_) quit_();
}

}  // namespace kestrova::shell
