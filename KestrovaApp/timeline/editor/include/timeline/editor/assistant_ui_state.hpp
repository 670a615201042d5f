#pragma once
// The assistant panel's state in an editor. The panel adds its values here.
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrova::timeline {

class AssistantUiState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of an editor")

public:
    explicit AssistantUiState(QObject* parent = nullptr) : QObject(parent) {}
};

}  // namespace kestrova::timeline
