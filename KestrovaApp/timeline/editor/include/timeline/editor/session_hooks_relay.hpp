#pragma once
// The hooks an editor hands its session: the chat calls go to the assistant, the
// version-control refresh to the Versions tab's controller once it exists.
#include "assistant/assistant_hooks.hpp"
#include "editor_model/session/session_hooks.hpp"

#include <QPointer>

#include <memory>

namespace kestrova::versions {
class VersionsController;
}

namespace kestrova::timeline {

class SessionHooksRelay final : public editor_model::SessionHooks {
public:
    explicit SessionHooksRelay(std::shared_ptr<assistant::AssistantHooks> assistant)
        : assistant_(std::move(assistant)) {}

    void attachVersions(versions::VersionsController* versions) { versions_ = versions; }

    bool readChats(const QString& projectPath) override { return assistant_->readChats(projectPath); }
    void loadAiIndexed() override { assistant_->loadAiIndexed(); }
    void restoreLatestChat() override { assistant_->restoreLatestChat(); }
    void persistCurrentChat() override { assistant_->persistCurrentChat(); }
    void refreshVcs() override;

private:
    std::shared_ptr<assistant::AssistantHooks> assistant_;
    QPointer<versions::VersionsController> versions_;
};

}  // namespace kestrova::timeline
