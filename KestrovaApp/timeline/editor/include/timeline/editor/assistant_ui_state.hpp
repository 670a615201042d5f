#pragma once
// The assistant panel's state in an editor. The panel adds its values here.
#include "assistant/chat_message_list.hpp"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrova::timeline {

class AssistantUiState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of an editor")
    // The current chat's messages, oldest first.
    Q_PROPERTY(kestrova::assistant::ChatMessageList* messages READ messages CONSTANT)

public:
    explicit AssistantUiState(QObject* parent = nullptr)
        : QObject(parent), messages_(new assistant::ChatMessageList(this)) {}

    assistant::ChatMessageList* messages() const { return messages_; }

private:
    assistant::ChatMessageList* messages_;
};

}  // namespace kestrova::timeline
