#pragma once
// Reversed renders under way as the editor's set of them shows them, moved by the
// test: a render starts when the test says and stays open until it says otherwise.
#include <QObject>
#include <QStringList>

namespace kestrova::inspectors::testing {

class FakeRenders : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList reverseRendering READ reverseRendering NOTIFY reverseRenderingChanged)

public:
    QStringList reverseRendering() const { return keys_; }
    void start(const QString& key);
    void finish(const QString& key);

signals:
    void reverseRenderingChanged();

private:
    QStringList keys_;
};

}  // namespace kestrova::inspectors::testing
