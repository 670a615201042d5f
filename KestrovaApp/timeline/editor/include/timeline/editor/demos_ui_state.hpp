/*
 * Holds whether each of the two demo sheets is open and hands QML the controller behind each. The
 * flags and the controllers are independent: showing a sheet does not create its controller;
 * reading the controller property does.
 */
#pragma once
// The demo sheets of an editor and their two controllers, each made the first
// time something asks for it and kept for the life of the editor.
#include "demos/director/demo_director_controller.hpp"
#include "demos/web_demo_controller.hpp"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrova::timeline {

class DemosUiState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of an editor")
    Q_PROPERTY(bool showDemoDirector READ showDemoDirector WRITE setShowDemoDirector NOTIFY showDemoDirectorChanged)
    Q_PROPERTY(bool showWebDemo READ showWebDemo WRITE setShowWebDemo NOTIFY showWebDemoChanged)
    Q_PROPERTY(kestrova::demos::DemoDirectorController* demoDirector READ demoDirector CONSTANT)
    Q_PROPERTY(kestrova::demos::WebDemoController* webDemo READ webDemo CONSTANT)

public:
    explicit DemosUiState(QObject* parent = nullptr) : QObject(parent) {}

    bool showDemoDirector() const { return showDemoDirector_; }
    void setShowDemoDirector(bool on) {
        // Setting the same value again emits nothing, so bindings are not evaluated for no change.
        if (showDemoDirector_ == on) return;
        showDemoDirector_ = on;
        emit showDemoDirectorChanged();
    }
    bool showWebDemo() const { return showWebDemo_; }
    void setShowWebDemo(bool on) {
        if (showWebDemo_ == on) return;
        showWebDemo_ = on;
        emit showWebDemoChanged();
    }

    // Not const, because the first call creates the controller. The property can still be
    // CONSTANT: every read returns the same pointer. Passing this as parent makes Qt delete the
    // controller together with this object.
    demos::DemoDirectorController* demoDirector() {
        if (demoDirector_ == nullptr) demoDirector_ = new demos::DemoDirectorController(this);
        return demoDirector_;
    }
    demos::WebDemoController* webDemo() {
        if (webDemo_ == nullptr) webDemo_ = new demos::WebDemoController(this);
        return webDemo_;
    }

signals:
    void showDemoDirectorChanged();
    void showWebDemoChanged();

private:
    bool showDemoDirector_ = false;
    bool showWebDemo_ = false;
    // Null until first asked for; the parent link owns the object, so it must not be deleted
    // through this pointer.
    demos::DemoDirectorController* demoDirector_ = nullptr;
    demos::WebDemoController* webDemo_ = nullptr;
};

}  // namespace kestrova::timeline
