#pragma once
// The Collab tab of one editor and the editor's live collaboration: hosting a
// session, the 1.5 s poll of the session state, the 0.1 s presence exchange,
// leaving, and adopting the timeline when a collaborator's edit moved the
// session's revision.
//
// Lives on the main thread. The engine is called on one serial worker (the
// "kestrova.collab" thread), the start on a pool thread; results come back to the
// main thread. A reload never overwrites a local edit: a change the engine has not
// yet received is saved first, and a drag in progress is left to finish.
#include "kestrova/ve_ffi/records.hpp"
#include "versions/collab_ui_state.hpp"
#include "versions/row_list_model.hpp"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrova::editor_model {
class EditorModel;
class EditorSession;
class SaveQueue;
}  // namespace kestrova::editor_model

namespace kestrova::versions {

class VersionsController;

class CollabController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the editor")
    Q_PROPERTY(kestrova::versions::CollabUiState* ui READ ui CONSTANT)
    // The people of the session besides this user, in the engine's order: peerId,
    // name ("Collaborator" when empty), sub ("at 1:15.50"), online, color, initials.
    Q_PROPERTY(QObject* people READ peopleModel CONSTANT)
    Q_PROPERTY(bool isHost READ isHost NOTIFY sessionChanged)
    Q_PROPERTY(QString inviteCode READ inviteCode NOTIFY sessionChanged)
    // The engine's state text is "active": the status dot is green.
    Q_PROPERTY(bool stateLive READ stateLive NOTIFY sessionChanged)
    // The session is still recorded but over: the host left or turned this copy away.
    Q_PROPERTY(bool sessionEnded READ sessionEnded NOTIFY sessionChanged)
    // The local user's row: the stored name, or "You".
    Q_PROPERTY(QString selfName READ selfName NOTIFY selfNameChanged)
    Q_PROPERTY(QString selfInitials READ selfInitials NOTIFY selfNameChanged)
    Q_PROPERTY(int reloads READ reloads NOTIFY reloadsChanged)

public:
    struct Services {
        editor_model::EditorSession* session = nullptr;
        editor_model::EditorModel* model = nullptr;
        CollabUiState* ui = nullptr;
        // Optional: the Versions tab, refreshed by the poll while it is showing.
        VersionsController* versions = nullptr;
        // The serial worker of the poll, the presence exchange and leaving; the
        // process-wide "kestrova.collab" one when null. Must outlive queued work.
        editor_model::SaveQueue* worker = nullptr;
        // Runs the start off the main thread; a pool thread when empty.
        std::function<void(std::function<void()>)> runStart;
        // The engine's text of the selected clip's id, empty without a selection.
        std::function<QString()> selectedText;
        // The pointer's time over the timeline, -1 when it is not over it.
        std::function<double()> localCursorTime;
        // Runs a change of the selection that must not switch the side panel's tab.
        std::function<void(const std::function<void()>&)> keepTabWhile;
        // Stores the name the user types, for every later editor; the application's
        // own settings file when empty.
        std::function<void(const QString&)> storeDisplayName;
    };

    explicit CollabController(Services services, QObject* parent = nullptr);
    ~CollabController() override;

    // The process-wide serial worker named "kestrova.collab".
    static editor_model::SaveQueue& sharedWorker();

    CollabUiState* ui() const { return ui_; }
    QObject* peopleModel() { return &people_; }
    bool isHost() const;
    QString inviteCode() const;
    bool stateLive() const;
    bool sessionEnded() const;
    QString selfName() const;
    QString selfInitials() const;
    // Timelines adopted because the session's revision moved.
    int reloads() const { return reloads_; }
    // Presence ticks dropped because the one before was still with the engine.
    int skippedTicks() const { return skippedTicks_; }
    // A reload waits for a save or a drag to finish.
    bool reloadWaiting() const { return reloadWanted_; }

    // Hosts a session for the open project; a press while one starts does nothing.
    Q_INVOKABLE void startCollab();
    // Ends the session, then reads the state afresh.
    Q_INVOKABLE void leaveCollab();
    // The invite code onto the clipboard, as plain text.
    Q_INVOKABLE void copyInviteCode();
    // The tab came on screen: the session state is read afresh.
    Q_INVOKABLE void tabShown();
    // Every keystroke of the name field.
    Q_INVOKABLE void setDisplayName(const QString& name);
    Q_INVOKABLE QString peerColor(const QString& peerId) const;
    Q_INVOKABLE QString peerInitials(const QString& name) const;
    Q_INVOKABLE QString avatarLetter(const QString& name) const;

    // One tick of the editor's 1.5 s timer: the state read on the worker, then the
    // pull requests, and the timeline when the revision moved.
    void pollCollab();
    // One tick of the editor's 0.1 s timer: while a session is active this user's
    // presence goes out and the peers' comes back; skipped while the last is out.
    void tickPresence();

signals:
    void sessionChanged();
    void selfNameChanged();
    void reloadsChanged();

private:
    struct Life {};

    // `fn` on the main thread, unless this controller is gone by then.
    std::function<void(std::function<void()>)> poster() const;
    void onPolled(ve_ffi::FfiCollabInfo info);
    // Saves what the engine lacks, waits out a drag, then reads and adopts the
    // engine's timeline; called again until the way is clear.
    void reloadWhenQuiet();
    void readTimeline();
    void adopt(const ve_ffi::FfiTimeline& timeline);
    void rebuildPeople();

    editor_model::EditorSession* session_;
    editor_model::EditorModel* model_;
    CollabUiState* ui_;
    VersionsController* versions_;
    editor_model::SaveQueue* worker_;
    std::function<void(std::function<void()>)> runStart_;
    std::function<QString()> selectedText_;
    std::function<double()> localCursorTime_;
    std::function<void(const std::function<void()>&)> keepTabWhile_;
    std::function<void(const QString&)> storeDisplayName_;

    RowListModel people_;
    std::vector<ve_ffi::FfiPeer> shownPeers_;
    bool pollOut_ = false;
    bool tickOut_ = false;
    bool reloadWanted_ = false;
    bool reloadStepOut_ = false;  // a save or the read of the timeline is under way
    std::uint64_t polledRevision_ = 0;  // as the last poll read it; 0 before the first
    int reloads_ = 0;
    int skippedTicks_ = 0;
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
};

}  // namespace kestrova::versions
