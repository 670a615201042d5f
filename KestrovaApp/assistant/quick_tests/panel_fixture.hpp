#pragma once
// The chat panel's world for its QML tests: real assistant state, chat sender and
// panel controller over a session that never reaches an engine, a clock moved by
// hand, a recording link opener and a counter of settings requests.
#include "assistant/assistant_hooks.hpp"
#include "assistant/assistant_ui_state.hpp"
#include "assistant/chat_panel_controller.hpp"
#include "assistant/chat_sender.hpp"
#include "editor_model/editor_model.hpp"
#include "editor_model/session/editor_session.hpp"
#include "manual_scheduler.hpp"
#include "ve_core/url_opener.hpp"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace kestrova::assistant::testing {

class PanelFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList openedLinks READ openedLinks)
    Q_PROPERTY(int settingsOpened READ settingsOpened)

public:
    PanelFixture();
    ~PanelFixture() override;

    // A fresh world; returns its panel controller.
    Q_INVOKABLE QObject* reset();
    Q_INVOKABLE void setSignedIn(bool on);
    // role: "user", "assistant" or "error"; options: retry, consent ("open",
    // "unaffordable", "resolved"), attachments (a count of repository + image pills).
    Q_INVOKABLE QString addMessage(const QString& role, const QString& text, const QVariantMap& options = {});
    Q_INVOKABLE void addMessages(int count, const QString& text);
    Q_INVOKABLE QString addChat(const QString& title, double ageSeconds);
    Q_INVOKABLE void setCurrentChat(const QString& id);
    // Puts a real folder ("repository") or picture ("image") into the composer.
    Q_INVOKABLE void attach(const QString& kind, const QString& name);
    Q_INVOKABLE void setSending(bool on);
    Q_INVOKABLE void advance(int ms);
    Q_INVOKABLE QString clipboardText() const;
    // Ink of a grabbed picture against the background colour: painted pixels, and
    // the painted columns' span.
    Q_INVOKABLE QVariantMap ink(const QVariant& image) const;
    // Pixels of a grabbed picture within `tolerance` (summed over red, green and
    // blue) of `color`.
    Q_INVOKABLE int pixelsNear(const QVariant& image, const QString& color, int tolerance) const;
    Q_INVOKABLE QString attachmentId(int index) const;
    // The reply card's rendering of a message text, as the message list gives it.
    Q_INVOKABLE QString richText(const QString& text) const;
    // Picture files the attachment thumbnails have decoded so far.
    Q_INVOKABLE int thumbnailDecodes() const;

    QStringList openedLinks() const { return opened_; }
    int settingsOpened() const { return settingsOpened_; }

private:
    struct World;
    std::unique_ptr<World> world_;
    QStringList opened_;
    int settingsOpened_ = 0;
    std::unique_ptr<ve_core::ScopedUrlOpener> opener_;
    QTemporaryDir files_;
};

}  // namespace kestrova::assistant::testing
