#pragma once
// The process-wide review share host: one shared cut at a time, streamed from this
// computer. A share exports a light proxy of the cut, gets a review link from the
// account service (or reuses the project's last one), then goes live: browser
// viewers receive the proxy over the signalling socket's peer connections and the
// client's comments are polled every 15 s. Main thread only; engine calls and the
// export run on workers and report back here.
#include "editor_model/session/save_queue.hpp"
#include "editor_model/session/scheduler.hpp"
#include "kestrova/ve_ffi/records.hpp"
#include "versions/review/proxy_exporter.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QJSEngine;
class QQmlEngine;

namespace kestrova::versions {

class ReviewSignaling;
class ViewerConnectionFactory;

class ReviewHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // "idle", "exporting", "live" or "failed".
    Q_PROPERTY(QString state READ stateText NOTIFY stateChanged)
    // The link while live; the message when failed; empty otherwise.
    Q_PROPERTY(QString detail READ detail NOTIFY stateChanged)
    Q_PROPERTY(QString projectPath READ projectPath NOTIFY stateChanged)
    Q_PROPERTY(int viewerCount READ viewerCount NOTIFY viewerCountChanged)
    // The client's comments from the last poll, in the engine's order: maps of id,
    // author, t, body and resolved.
    Q_PROPERTY(QVariantList comments READ commentList NOTIFY commentsChanged)

public:
    enum class State { idle, exporting, live, failed };

    // What the host works with; tests replace them. Anything left empty gets the
    // application's own.
    struct Seams {
        std::shared_ptr<editor_model::Scheduler> scheduler;
        // Runs `work` off the main thread: the engine calls, and the export unless
        // `exportWork` is given.
        std::function<void(std::function<void()> work)> background;
        std::function<void(std::function<void()> work)> exportWork;
        std::function<ProxyResult(const ProxyJob&, std::shared_ptr<const std::atomic<bool>>)> exportProxy;
        std::shared_ptr<ViewerConnectionFactory> viewers;
    };

    static constexpr std::chrono::seconds pollPeriod{15};
    static constexpr std::chrono::milliseconds reconnectDelay{2000};

    static ReviewHost& shared();
    static ReviewHost* create(QQmlEngine*, QJSEngine*);

    State state() const { return state_; }
    QString stateText() const;
    const QString& detail() const { return detail_; }
    const QString& projectPath() const { return projectPath_; }
    int viewerCount() const { return viewerCount_; }
    const std::vector<ve_ffi::FfiReviewComment>& comments() const { return comments_; }
    QVariantList commentList() const;
    // The token of the current or last review, kept after stop().
    const QString& reviewToken() const { return reviewToken_; }
    const QString& proxyPath() const { return proxyPath_; }
    bool signalingOpen() const;

    // `detail` is the link when live and the message when failed; `projectPath`
    // is the project whose cut is shared.
    void setState(State state, QString detail = {}, QString projectPath = {});

    // True while the host exports or serves that project's share.
    Q_INVOKABLE bool reviewLive(const QString& projectPath) const;

    // Shares `cut` of the project; another project's share is stopped first, and a
    // share of this project that is exporting or live is left alone.
    void share(const QString& projectPath, const QString& title, ProxyCut cut, bool forceNew);
    // Ends the share: viewers are disconnected, polling stops, the proxy is deleted.
    // The stored token stays for the next share.
    Q_INVOKABLE void stop();

    // Stops any share and takes these seams (tests); empty ones get the application's own.
    void useSeams(Seams seams);
    // The end of the process: stops the share, lets the export notice, and waits
    // for the host's worker threads to finish. Runs when the application quits;
    // a later share (tests) starts the workers again.
    void shutdown();
    // Tests: the signalling of the live share, when there is one.
    ReviewSignaling* signaling() const { return signaling_; }

signals:
    void stateChanged();
    void viewerCountChanged();
    void commentsChanged();

private:
    ReviewHost();

    void fail(const QString& message);
    void exportCut(std::uint64_t generation, QString token, QString link, ProxyCut cut);
    void goLive(std::uint64_t generation, QString link, QString path, double duration);
    void connectSignaling();
    void onSignalingDropped();
    void startCommentPolling();
    void pollComments();
    void setViewerCount(int count);
    void setComments(std::vector<ve_ffi::FfiReviewComment> comments);
    // Runs `work` on a worker and `done` with its answer here, unless the share moved on.
    template <class T>
    void offMain(std::uint64_t generation, std::function<T()> work, std::function<void(T)> done);

    Seams seams_;
    State state_ = State::idle;
    QString detail_;
    QString projectPath_;
    int viewerCount_ = 0;
    std::vector<ve_ffi::FfiReviewComment> comments_;

    QString reviewToken_;
    QString proxyPath_;
    double proxyDuration_ = 0;
    // Each share and each stop starts a new generation; late answers of an older one
    // are dropped.
    std::uint64_t generation_ = 0;
    std::shared_ptr<std::atomic<bool>> cancelExport_;
    ReviewSignaling* signaling_ = nullptr;
    std::unique_ptr<editor_model::ScheduledWait> pollTimer_;
    std::unique_ptr<editor_model::ScheduledWait> reconnect_;
    // The host's own workers: engine calls ("kestrova.review") and the export
    // ("kestrova.proxy"), joined by shutdown().
    std::unique_ptr<editor_model::SaveQueue> calls_;
    std::unique_ptr<editor_model::SaveQueue> exports_;
};

}  // namespace kestrova::versions
