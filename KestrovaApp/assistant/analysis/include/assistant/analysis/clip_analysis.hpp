#pragma once
// The editor's clip analysis: consent, indexing, questions and highlights over one
// analysis worker, with the actions the chat's chips and highlight cards call.
// Lives on the main thread. A flow still running when this is destroyed drops its
// results (nothing it runs refers to this).
#include "assistant/analysis/analysis_services.hpp"
#include "assistant/analysis/consent_flow.hpp"
#include "assistant/analysis/highlight_flow.hpp"
#include "assistant/analysis/indexing_flow.hpp"
#include "assistant/analysis/question_flow.hpp"
#include "assistant/chat_msg.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace kestrova::assistant {

class ClipAnalysis : public QObject, public AnalysisEntry {
    Q_OBJECT
    // Keys ("<message id>#<index>") of the highlight cards added or being added.
    Q_PROPERTY(QStringList addedHighlights READ addedHighlightList NOTIFY addedHighlightsChanged)

public:
    explicit ClipAnalysis(AnalysisServices services, QObject* parent = nullptr);
    ~ClipAnalysis() override;

    ConsentFlow& consent() { return consent_; }
    IndexingFlow& indexing() { return indexing_; }
    QuestionFlow& questions() { return questions_; }
    HighlightFlow& highlights() { return highlights_; }

    // AnalysisEntry, for the editor's clip menu and its activation.
    void offerAIIndex(const QString& clipId, const QString& question, bool extractHighlights) override;
    void refreshPendingConsents() override;

    // The chips and cards, by message id text.
    Q_INVOKABLE void runChatConsent(const QString& messageId);
    Q_INVOKABLE void resolveConsent(const QString& messageId);
    Q_INVOKABLE void retryInterruptedAnalysis(const QString& messageId);
    Q_INVOKABLE void addHighlight(const QString& messageId, int index);
    Q_INVOKABLE void addAllHighlights(const QString& messageId);
    // [{title, label, key}] of the message's moments in the conversation on screen.
    Q_INVOKABLE QVariantList highlightCards(const QString& messageId) const;
    QStringList addedHighlightList() const;

    // ---- for the flows ----
    AnalysisServices& services() { return services_; }
    AnalysisWorker& worker() { return *worker_; }
    editor_model::Scheduler& scheduler() { return *services_.scheduler; }
    const ve_core::SteadyClock& clock() const { return *services_.clock; }
    // A token the flows' later parts check: gone once this is destroyed.
    std::weak_ptr<int> life() const { return life_; }
    // Rewrites message `id` of chat `chatId`, keeping its pending mark unless one is
    // given and its retry record only while pending.
    void rewrite(const QUuid& chatId, const QUuid& id, const QString& text, ChatRole role,
                 std::optional<bool> pending = std::nullopt);
    // Whether chat `chatId` (the one on screen or a saved one) holds message `id`.
    bool holdsMessage(const QUuid& chatId, const QUuid& id) const;
    void diagnostic(const QString& line) const;
    std::optional<editor_model::TimelineClip> clipWithId(const QUuid& id) const;
    std::optional<editor_model::MediaItem> mediaWithId(const QUuid& id) const;
    // Appends to the conversation on screen and saves it.
    void appendMessage(ChatMsg message);
    void addedChanged() { emit addedHighlightsChanged(); }

signals:
    void addedHighlightsChanged();

private:
    AnalysisServices services_;
    AnalysisWorker* worker_ = nullptr;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    ConsentFlow consent_{*this};
    IndexingFlow indexing_{*this};
    QuestionFlow questions_{*this};
    HighlightFlow highlights_{*this};
};

}  // namespace kestrova::assistant
