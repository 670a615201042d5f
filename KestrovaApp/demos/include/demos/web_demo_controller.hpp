#pragma once
// The web demo of one editor. Until the web demo is built it holds no work.
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kestrova::demos {

class WebDemoController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the editor")

public:
    // Given the finished beats.
    using Completion = std::function<void(const QVariant& beats)>;

    explicit WebDemoController(QObject* parent = nullptr);

    Completion onComplete;

    // Cancels work in flight and clears the state.
    Q_INVOKABLE void reset();
    int resets() const { return resets_; }

private:
    int resets_ = 0;
};

}  // namespace kestrova::demos
