#pragma once
// The window's route and the two ways between its pages: opening a project and
// going back to the browser.
#include "kestrova/ve_ffi/records.hpp"
#include "shell/app/route.hpp"
#include "timeline/editor/editor_controller.hpp"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrova::shell {

class RootController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application's start-up")
    Q_PROPERTY(QString routeKind READ routeKind NOTIFY routeChanged)
    Q_PROPERTY(QString routeName READ routeName NOTIFY routeChanged)
    Q_PROPERTY(QString routePath READ routePath NOTIFY routeChanged)
    Q_PROPERTY(QVariant preloaded READ preloadedValue NOTIFY preloadedChanged)
    // The open editor's controller while the route shows one; null otherwise.
    Q_PROPERTY(kestrova::timeline::EditorController* editor READ editor NOTIFY editorChanged)

public:
    // Makes the controller of an editor the route enters.
    using EditorFactory = std::function<std::unique_ptr<timeline::EditorController>(timeline::EditorArgs)>;

    // `quit` ends the event loop once the current page's leave-time work has run.
    explicit RootController(std::function<void()> quit, QObject* parent = nullptr);
    ~RootController() override;

    const Route& route() const { return route_; }
    const std::optional<ve_ffi::FfiTimeline>& preloaded() const { return preloaded_; }
    QString routeKind() const;
    QString routeName() const { return QString::fromStdString(route_.name); }
    QString routePath() const { return QString::fromStdString(route_.path); }
    QVariant preloadedValue() const;
    timeline::EditorController* editor() const { return editor_.get(); }
    // Tests give editors their own clock and engine parts.
    void setEditorFactory(EditorFactory factory) { editorFactory_ = std::move(factory); }

    // Reads the project's timeline on this (the main) thread, keeps it (absent when
    // the read failed, which is not shown), then shows the project's editor.
    Q_INVOKABLE void open(const QString& name, const QString& path);
    // Back to the browser, after the editor's leave-time work; the editor's
    // controller goes once its view has gone.
    Q_INVOKABLE void back();
    // The one way out, for the window's close button and for SIGINT and SIGTERM:
    // the current page's leave-time work, then the end of the event loop. Runs once.
    Q_INVOKABLE void shutdown();

signals:
    // The current page is about to go; it does its leave-time work now.
    void leaving();
    void routeChanged();
    void preloadedChanged();
    void editorChanged();

private:
    void setRoute(Route route);
    void makeEditor(const Route& route);
    void leaveEditor();

    std::function<void()> quit_;
    Route route_;
    std::optional<ve_ffi::FfiTimeline> preloaded_;
    QString preloadError_;  // why the last read failed; the editor shows it without reading again
    EditorFactory editorFactory_;
    std::unique_ptr<timeline::EditorController> editor_;
    bool shutDown_ = false;
};

}  // namespace kestrova::shell
