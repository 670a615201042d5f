/*
 * Shares one project at a time as an exported proxy file that viewers can stream. share finds or
 * creates a token, exportCut writes the file on a worker, goLive opens signalling and starts
 * polling for comments, and stop ends all of it. Workers post their answers back through the
 * application's event loop together with the generation they started under. share and stop raise
 * that number, so an answer of an earlier share is recognised and dropped.
 */
#include "versions/review_host.hpp"

#include "editor_model/session/save_queue.hpp"
#include "editor_model/session/scheduler.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "shell/defaults/app_defaults.hpp"
#include "ve_core/log.hpp"
#include "ve_core/paths.hpp"
#include "ve_core/random_bytes.hpp"
#include "ve_core/services.hpp"
#include "versions/review/streaming/review_signaling.hpp"
#include "versions/review/streaming/viewer_peer.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantMap>

#include <filesystem>
#include <array>
#include <optional>

namespace kestrova::versions {
namespace {

spdlog::logger& reviewLog() { return ve_core::log::logger("kestrova::versions::review"); }

const QString invalidTokenText = QStringLiteral("invalid review token");
const QString noPrivateFolderText = QStringLiteral("no private folder for the review copy");

// A fresh name in the user's private cache folder ("review", mode 0700) for each
// share: the copy is this user's alone and its name gives nothing away. None
// without a home or when the folder cannot be made.
std::optional<QString> newProxyPath() {
    auto cache = ve_core::paths::cache_dir();
    if (!cache) return std::nullopt;
    const std::filesystem::path dir = *cache / "review";
    if (!ve_core::paths::make_private_dirs(dir)) return std::nullopt;
    std::array<std::uint8_t, 16> random{};
    if (!ve_core::random_bytes(random)) return std::nullopt;
    std::string name = "review-proxy-";
    // Sixteen bytes become 32 hex digits, the high half of each byte first: 0xA7 gives "a7".
    for (std::uint8_t b : random) {
        constexpr const char* hex = "0123456789abcdef";
        name.push_back(hex[b >> 4]);
        name.push_back(hex[b & 15]);
    }
    return QString::fromStdString((dir / (name + ".mp4")).string());
}

// The error_code overload reports a failed removal instead of throwing, and a file already gone is
// no error, so callers need not check first.
void removeFile(const QString& path) {
    if (path.isEmpty()) return;
    std::error_code ignored;
    std::filesystem::remove(path.toStdString(), ignored);
}

}  // namespace

ReviewHost::ReviewHost() {
    // Empty seams are filled with the defaults, which also creates both queues.
    useSeams({});
    // Nothing of a share outlives the application: its threads end before the process does.
    if (auto* app = QCoreApplication::instance()) connect(app, &QCoreApplication::aboutToQuit, this, &ReviewHost::shutdown);
}

ReviewHost& ReviewHost::shared() {
    static ReviewHost* instance = new ReviewHost;  // lives as long as the process
    return *instance;
}

ReviewHost* ReviewHost::create(QQmlEngine*, QJSEngine*) {
    ReviewHost* instance = &shared();
    // Without this the engine could delete the instance along with itself, although shared keeps
    // handing it out.
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

// Ends the running share before the swap, because its timers, viewers and export came from the
// seams being replaced. In the constructor's call stop finds nothing to end. An empty seam gets
// its default.
void ReviewHost::useSeams(Seams seams) {
    stop();
    if (!seams.scheduler) seams.scheduler = std::make_shared<editor_model::TimerScheduler>();
    if (!calls_) calls_ = std::make_unique<editor_model::SaveQueue>("kestrova.review");
    if (!exports_) exports_ = std::make_unique<editor_model::SaveQueue>("kestrova.proxy");
    if (!seams.background) {
        // Both lambdas hold bare queue pointers and must not run once calls_ or exports_ is reset;
        // shutdown replaces the two functions for that reason.
        seams.background = [queue = calls_.get()](std::function<void()> work) { queue->submit(std::move(work)); };
        if (!seams.exportWork) {
            seams.exportWork = [queue = exports_.get()](std::function<void()> work) { queue->submit(std::move(work)); };
        }
    }
    // Reached without an export function only when the caller gave a background of its own, which
    // then serves the exports too. With neither given, exports have their own queue, apart from
    // the service calls.
    if (!seams.exportWork) seams.exportWork = seams.background;
    if (!seams.exportProxy) seams.exportProxy = exportProxy;
    if (!seams.viewers) seams.viewers = std::make_shared<ViewerPeerFactory>(defaultPeerConfig(), this);
    seams_ = std::move(seams);
}

QString ReviewHost::stateText() const {
    switch (state_) {
    case State::idle: return QStringLiteral("idle");
    case State::exporting: return QStringLiteral("exporting");
    case State::live: return QStringLiteral("live");
    case State::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("idle");
}

// The detail is the link while live and the message after a failure. The path comes in by value,
// so fail and goLive can pass projectPath_ itself without the move below disturbing it.
void ReviewHost::setState(State state, QString detail, QString projectPath) {
    if (state_ == state && detail_ == detail && projectPath_ == projectPath) return;
    state_ = state;
    detail_ = std::move(detail);
    projectPath_ = std::move(projectPath);
    emit stateChanged();
}

// True from the start of the export, before there is a link, and false after a failure. An empty
// path never counts as shared.
bool ReviewHost::reviewLive(const QString& projectPath) const {
    return (state_ == State::live || state_ == State::exporting) && !projectPath.isEmpty() &&
           projectPath_ == projectPath;
}

bool ReviewHost::signalingOpen() const { return signaling_ != nullptr && signaling_->hasSocket(); }

QVariantList ReviewHost::commentList() const {
    QVariantList out;
    out.reserve(static_cast<qsizetype>(comments_.size()));
    for (const auto& c : comments_) {
        out.push_back(QVariantMap{{QStringLiteral("id"), QString::fromStdString(c.id)},
                                  {QStringLiteral("author"), QString::fromStdString(c.author)},
                                  {QStringLiteral("t"), c.t},
                                  {QStringLiteral("body"), QString::fromStdString(c.body)},
                                  {QStringLiteral("resolved"), c.resolved}});
    }
    return out;
}

// Runs work on the background seam and done back in the application's event loop. work must carry
// its inputs by value, since it gets no access to the host. done may capture this directly: it is
// called only if the host still exists and no stop or new share has raised the generation.
template <class T>
void ReviewHost::offMain(std::uint64_t generation, std::function<T()> work, std::function<void(T)> done) {
    QPointer<ReviewHost> self(this);
    seams_.background([self, generation, work = std::move(work), done = std::move(done)]() mutable {
        // Behind the pointer the answer can still be moved out in the posted lambda, whose own
        // captures are const.
        auto answer = std::make_shared<T>(work());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, answer, done = std::move(done)] {
                if (!self || generation != self->generation_) return;
                done(std::move(*answer));
            },
            Qt::QueuedConnection);
    });
}

void ReviewHost::share(const QString& projectPath, const QString& title, ProxyCut cut, bool forceNew) {
    // Another project's share is ended first. For the same project an export or a live link is
    // left running, so forceNew takes effect only from idle or failed.
    if (!projectPath_.isEmpty() && projectPath_ != projectPath) stop();
    if (state_ != State::idle && state_ != State::failed) return;
    const std::uint64_t generation = ++generation_;
    setState(State::exporting, {}, projectPath);

    // A stored token keeps the project's link the same from one share to the next. Its link is put
    // together here, base + "/r/" + token, while a new review brings its own URL.
    const QString stored = forceNew ? QString() : timeline::AppDefaults::reviewToken(projectPath);
    if (!stored.isEmpty()) {
        const QString base = QString::fromStdString(ve_core::services::account_web_url());
        exportCut(generation, stored, base + QStringLiteral("/r/") + stored, std::move(cut));
        return;
    }
    using Created = ve_core::expected<ve_ffi::FfiReview, ve_ffi::CallError>;
    offMain<Created>(
        generation, [title = title.toStdString()] { return ve_ffi::review_create(title, "v1"); },
        [this, generation, projectPath, cut = std::move(cut)](Created created) mutable {
            if (!created.has_value()) {
                const auto* engineError = created.error().ffi_error();
                // Falls back to the general description when the error carries no engine error.
                fail(QString::fromStdString(engineError != nullptr ? engineError->message
                                                                    : created.error().description()));
                return;
            }
            const QString token = QString::fromStdString(created->token);
            // The token becomes part of a socket address and a file name.
            if (!isValidReviewToken(token)) {
                fail(invalidTokenText);
                return;
            }
            // Stored before the export starts, so that a share repeated after a failed export uses
            // this review again instead of creating another.
            timeline::AppDefaults::setReviewToken(projectPath, token);
            exportCut(generation, token, QString::fromStdString(created->url), std::move(cut));
        });
}

void ReviewHost::exportCut(std::uint64_t generation, QString token, QString link, ProxyCut cut) {
    // Checked here too, because a stored token reaches this point without the check in share.
    if (!isValidReviewToken(token)) {
        fail(invalidTokenText);
        return;
    }
    reviewToken_ = token;
    const std::optional<QString> proxyPath = newProxyPath();
    if (!proxyPath) {
        fail(noPrivateFolderText);
        return;
    }
    const QString path = *proxyPath;
    // Each export has a flag of its own. stop sets it and lets go of it, while the worker's copy
    // keeps it alive until the exporter returns.
    cancelExport_ = std::make_shared<std::atomic<bool>>(false);
    auto cancel = cancelExport_;
    auto exporter = seams_.exportProxy;
    QPointer<ReviewHost> self(this);
    // The answer of a share that was stopped or replaced meanwhile only deletes its file.
    seams_.exportWork([self, generation, exporter, cancel, link, job = ProxyJob{std::move(cut), path.toStdString()}] {
        ProxyResult result = exporter(job, cancel);
        // Posted to the application and not to the host, so the file of an abandoned export is
        // removed even when the host is gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, link, result = std::move(result)] {
                const auto* ok = std::get_if<ProxyExported>(&result);
                if (!self || generation != self->generation_) {
                    if (ok != nullptr) removeFile(QString::fromStdString(ok->path));
                    return;
                }
                if (ok == nullptr) {
                    self->fail(QString::fromStdString(std::get<std::string>(result)));
                    return;
                }
                self->goLive(generation, link, QString::fromStdString(ok->path), ok->duration);
            },
            Qt::QueuedConnection);
    });
}

// Keeps projectPath_, so the failure stays tied to its project; share accepts the failed state as
// a starting point for another try.
void ReviewHost::fail(const QString& message) {
    reviewLog().warn("review share failed: {}", message.toStdString());
    setState(State::failed, message, projectPath_);
}

// Takes charge of the exported file: from here on proxyPath_ names it and stop deletes it.
void ReviewHost::goLive(std::uint64_t, QString link, QString path, double duration) {
    proxyPath_ = std::move(path);
    proxyDuration_ = duration;
    signaling_ = new ReviewSignaling(ProxyFile{proxyPath_.toStdString(), proxyDuration_}, seams_.viewers, this);
    // Connected before connectSignaling opens the socket, so that no early drop or viewer count is
    // missed.
    connect(signaling_, &ReviewSignaling::viewerCountChanged, this, &ReviewHost::setViewerCount);
    connect(signaling_, &ReviewSignaling::dropped, this, &ReviewHost::onSignalingDropped);
    connectSignaling();
    setState(State::live, std::move(link), projectPath_);
    startCommentPolling();
}

// Used for the first connection and for each reconnection. The access token is asked for every
// time instead of being kept from the first attempt.
void ReviewHost::connectSignaling() {
    if (signaling_ == nullptr) return;
    // Without a signed-in user viewers cannot connect; the share still shows live.
    auto access = ve_ffi::auth_access_token();
    if (!access.has_value() || access->empty()) {
        reviewLog().info("review signalling not opened: no access token");
        return;
    }
    signaling_->open(signalingUrl(ve_core::services::account_api_url(), reviewToken_),
                     QString::fromStdString(*access));
}

void ReviewHost::onSignalingDropped() {
    if (state_ != State::live || reviewToken_.isEmpty()) return;
    const std::uint64_t generation = generation_;
    // Waiting reconnectDelay before the attempt keeps repeated drops from becoming a tight loop of
    // connections.
    reconnect_ = seams_.scheduler->after(reconnectDelay, [this, generation] {
        reconnect_.reset();
        // A stop or a new share during the pause means no reconnection.
        if (state_ != State::live || generation != generation_) return;
        connectSignaling();
    });
}

void ReviewHost::startCommentPolling() {
    pollTimer_ = seams_.scheduler->every(pollPeriod, [this] { pollComments(); });
    // The direct call fetches the comments at once instead of leaving the first read to the timer.
    pollComments();
}

// Passes the current generation without raising it: the share goes on, and an answer that arrives
// after a stop is dropped. A failed call empties the list instead of keeping the comments of the
// last poll.
void ReviewHost::pollComments() {
    using Comments = ve_core::expected<std::vector<ve_ffi::FfiReviewComment>, ve_ffi::CallError>;
    offMain<Comments>(
        generation_, [token = reviewToken_.toStdString()] { return ve_ffi::review_comments(token); },
        [this](Comments comments) {
            setComments(comments.has_value() ? std::move(*comments) : std::vector<ve_ffi::FfiReviewComment>{});
        });
}

void ReviewHost::setViewerCount(int count) {
    viewerCount_ = count;
    emit viewerCountChanged();
}

void ReviewHost::setComments(std::vector<ve_ffi::FfiReviewComment> comments) {
    comments_ = std::move(comments);
    emit commentsChanged();
}

void ReviewHost::shutdown() {
    // Has to come before the queues are destroyed, because it sets the cancel flag that the wait
    // for a running export relies on.
    stop();
    // Destroying a queue waits for what it holds; the export sees its cancel flag.
    calls_.reset();
    exports_.reset();
    // Work submitted from here on has no worker; a later useSeams brings them back.
    seams_.background = [](std::function<void()>) {};
    seams_.exportWork = seams_.background;
}

// Ends a share in whatever state it is, and may be called when there is none. The generation goes
// up first, so answers already on their way count as outdated.
void ReviewHost::stop() {
    ++generation_;
    if (cancelExport_) cancelExport_->store(true);
    cancelExport_.reset();
    if (signaling_ != nullptr) {
        // Disconnected first, so that signals sent while closing cannot reach the host and start a
        // reconnection. deleteLater leaves the object in place until control is back in the event
        // loop, in case a slot of its own led here.
        signaling_->disconnect(this);
        signaling_->stop();
        signaling_->deleteLater();
        signaling_ = nullptr;
    }
    pollTimer_.reset();
    reconnect_.reset();
    // The path is not cleared, so a later stop tries the same removal again and finds nothing to
    // do.
    removeFile(proxyPath_);
    setState(State::idle);
    // Both setters emit even for an equal value; the checks keep a stop without viewers or
    // comments silent.
    if (viewerCount_ != 0) setViewerCount(0);
    if (!comments_.empty()) setComments({});
}

}  // namespace kestrova::versions
