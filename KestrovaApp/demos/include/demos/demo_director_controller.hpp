#pragma once
// The repository demo of one editor: its plan, its work and its progress. Until
// the demo maker is built it holds no work; its state can be set directly.
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kestrova::demos {

class DemoDirectorController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the editor")
    Q_PROPERTY(bool isActive READ isActive WRITE setActive NOTIFY stateChanged)
    Q_PROPERTY(bool isGenerating READ isGenerating WRITE setGenerating NOTIFY stateChanged)
    Q_PROPERTY(bool isPlanning READ isPlanning WRITE setPlanning NOTIFY stateChanged)
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY stateChanged)

public:
    // Given the rendered scenes and their drafts when a demo is finished.
    using Completion = std::function<void(const QVariant& rendered, const QVariant& drafts)>;

    explicit DemoDirectorController(QObject* parent = nullptr);

    bool isActive() const { return isActive_; }
    bool isGenerating() const { return isGenerating_; }
    bool isPlanning() const { return isPlanning_; }
    double progress() const { return progress_; }
    void setActive(bool on);
    void setGenerating(bool on);
    void setPlanning(bool on);
    void setProgress(double value);

    Completion onComplete;

    // Abandons the current demo and clears the state.
    Q_INVOKABLE void discard();

signals:
    void stateChanged();

private:
    bool isActive_ = false;
    bool isGenerating_ = false;
    bool isPlanning_ = false;
    double progress_ = 0;
};

}  // namespace kestrova::demos
