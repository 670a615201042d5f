/*
 * Lets a QML test play the part of the controller: the test writes the state the sheet should
 * show, and the sheet's requests come back as text in `calls`. The operations change no state, so
 * pressing capture leaves `isCapturing` as the test set it. The section model is a real one, so
 * rows and selection counts come from production code.
 */
#pragma once
// A web demo controller for sheet tests: every property can be set by the test, and
// every operation is only written to the call log.
#include "demos/web/web_section_model.hpp"

#include <QObject>
#include <QStringList>

namespace kestrova::demos {

class FakeWebDemoController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString urlText MEMBER urlText NOTIFY urlTextChanged)
    Q_PROPERTY(bool isCapturing MEMBER isCapturing NOTIFY stateChanged)
    Q_PROPERTY(bool isRendering MEMBER isRendering NOTIFY stateChanged)
    Q_PROPERTY(double progress MEMBER progress NOTIFY stateChanged)
    Q_PROPERTY(QString status MEMBER status NOTIFY stateChanged)
    Q_PROPERTY(QString error MEMBER error NOTIFY stateChanged)
    Q_PROPERTY(bool hasError MEMBER hasError NOTIFY stateChanged)
    Q_PROPERTY(kestrova::demos::WebSectionModel* sections READ sectionModel CONSTANT)
    Q_PROPERTY(QStringList calls MEMBER calls NOTIFY callsChanged)

public:
    explicit FakeWebDemoController(QObject* parent = nullptr) : QObject(parent), sections_(this) {}

    QString urlText;
    // A write from QML emits stateChanged when the value differs; a C++ write straight to the
    // field emits nothing.
    bool isCapturing = false;
    bool isRendering = false;
    double progress = 0;
    QString status;
    QString error;
    // Set apart from `error`: giving an error text alone does not raise this flag.
    bool hasError = false;
    QStringList calls;

    WebSectionModel* sectionModel() { return &sections_; }

    Q_INVOKABLE void capture() { log(QStringLiteral("capture()")); }
    // Only logged, so toggle("a") adds "toggle(a)" and the model's selection stays as it was.
    Q_INVOKABLE void toggle(const QString& id) { log(QStringLiteral("toggle(%1)").arg(id)); }
    Q_INVOKABLE void reset() { log(QStringLiteral("reset()")); }
    Q_INVOKABLE void createDemo() { log(QStringLiteral("createDemo()")); }

signals:
    void urlTextChanged();
    void stateChanged();
    void callsChanged();

private:
    void log(const QString& call) {
        calls << call;
        emit callsChanged();
    }

    WebSectionModel sections_;
};

}  // namespace kestrova::demos
