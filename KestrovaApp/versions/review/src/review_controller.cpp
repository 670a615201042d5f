/*
 * Sits between the editor's review panel and the process-wide review host, which owns the share's
 * state, link and comments. A share starts by building the open project, then handing the built
 * cut to the host; from there the host's signals are passed on and the getters read its current
 * state on demand. Since the host may be serving another project, the getters compare project
 * paths first and show an empty or idle view when they differ. Unresolved comments also flow the
 * other way, into the editor model as timeline markers.
 */
#include "versions/review/review_controller.hpp"

#include "editor_model/editor_model.hpp"
#include "editor_model/session/editor_session.hpp"
#include "render/builder/start_build.hpp"
#include "render/timecode.hpp"
#include "versions/review_host.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrova::versions {
namespace {

// Fixed, so the same comment id always gives the same marker id.
const QUuid commentMarkerNamespace(QStringLiteral("{6f1c2a7e-4b8d-5e3a-9c41-0d2b7f5a8e19}"));

ReviewHost& host() { return ReviewHost::shared(); }

}  // namespace

ReviewController::ReviewController(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // The starting point for onHostComments: comments the host already holds when this controller
    // is made do not count as a change.
    lastCommentCount_ = static_cast<int>(host().comments().size());
    connect(&host(), &ReviewHost::stateChanged, this, [this] {
        emit shareChanged();
        emit commentsChanged();  // another project's share hides the list
    });
    connect(&host(), &ReviewHost::viewerCountChanged, this, &ReviewController::viewerCountChanged);
    connect(&host(), &ReviewHost::commentsChanged, this, &ReviewController::onHostComments);
    if (services_.session != nullptr) {
        connect(services_.session, &editor_model::EditorSession::hasCompositionChanged, this,
                &ReviewController::canShareChanged);
    }
}

// An empty path at the host means no project holds the share, which counts as a match, so the
// getters work without a session then. Once the host has a path, a session with the same path is
// needed.
bool ReviewController::reviewIsForThisProject() const {
    const QString& active = host().projectPath();
    return active.isEmpty() || (services_.session != nullptr && active == services_.session->projectPath());
}

bool ReviewController::reviewLive() const {
    return services_.session != nullptr && host().reviewLive(services_.session->projectPath());
}

// Idle, failed and another project's share all fall through to "share", so a user can start again
// from any of them; the failure text is shown through failureMessage.
QString ReviewController::card() const {
    if (reviewIsForThisProject()) {
        if (host().state() == ReviewHost::State::live) return QStringLiteral("live");
        if (host().state() == ReviewHost::State::exporting) return QStringLiteral("progress");
    }
    return QStringLiteral("share");
}

// Does not use reviewIsForThisProject, which also accepts an empty host path: a failure belongs to
// the project whose path the host holds, and without a session there is none to report to.
QString ReviewController::failureMessage() const {
    const bool ours = services_.session != nullptr && host().projectPath() == services_.session->projectPath();
    return ours && host().state() == ReviewHost::State::failed ? host().detail() : QString();
}

// The host's detail text changes meaning with its state: the link while live, the error while
// failed. The state is tested first so that an error is not offered as a link.
QString ReviewController::link() const {
    return host().state() == ReviewHost::State::live && reviewIsForThisProject() ? host().detail() : QString();
}

QString ReviewController::linkShown() const {
    QString shown = link();
    if (shown.startsWith(QLatin1String("https://"))) shown.remove(0, 8);
    return shown;
}

int ReviewController::viewerCount() const { return reviewIsForThisProject() ? host().viewerCount() : 0; }

QVariantList ReviewController::comments() const {
    if (!reviewIsForThisProject()) return {};
    // Sorting pointers leaves the host's own order alone and copies no comment. The pointers last
    // no longer than this call, so the host's list must not change while it runs.
    std::vector<const ve_ffi::FfiReviewComment*> sorted;
    for (const auto& c : host().comments()) sorted.push_back(&c);
    // Stable, so comments at the same time keep the order the host has them in.
    std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->t < b->t; });
    QVariantList out;
    for (const auto* c : sorted) {
        const QString author = QString::fromStdString(c->author);
        out.push_back(QVariantMap{{QStringLiteral("id"), QString::fromStdString(c->id)},
                                  {QStringLiteral("author"), author.isEmpty() ? QStringLiteral("Reviewer") : author},
                                  {QStringLiteral("avatar"), avatarText(author)},
                                  {QStringLiteral("t"), c->t},
                                  {QStringLiteral("chip"), chipText(c->t)},
                                  {QStringLiteral("body"), QString::fromStdString(c->body)},
                                  {QStringLiteral("resolved"), c->resolved}});
    }
    return out;
}

int ReviewController::openCount() const {
    if (!reviewIsForThisProject()) return 0;
    return static_cast<int>(std::count_if(host().comments().begin(), host().comments().end(),
                                          [](const auto& c) { return !c.resolved; }));
}

bool ReviewController::canShare() const { return services_.session != nullptr && services_.session->hasComposition(); }

// Playback stops first, then path, title, length and format are read at the moment of the request.
// They travel by value into the build's callback, so the share describes the project that was
// asked for even if the session has moved on when the build ends. forceNew is passed through to
// the host.
void ReviewController::startReviewExport(bool forceNew) {
    if (services_.session == nullptr || services_.model == nullptr) return;
    services_.session->setPlaying(false);
    const QString projectPath = services_.session->projectPath();
    const QString title = services_.session->projectName();
    const editor_model::EditorModel& model = *services_.model;
    ProxyCut cut;
    cut.duration = model.duration();
    cut.format = render::ProjectFormat{model.projWidth(), model.projHeight(), model.frameRate()};
    render::startBuild(model, render::BuildOptions{true}, services_.build, this,
                       [projectPath, title, cut, forceNew](render::BuildResult result) mutable {
                           if (!result.has_value() || !*result) return;
                           cut.built = *result;
                           host().share(projectPath, title, std::move(cut), forceNew);
                       });
}

// Adds a marker for each unresolved comment that has none yet, matched by the id from markerIdFor.
// Markers already there are left as they are, so a rename or move by the user survives, and
// resolving a comment does not take its marker away.
void ReviewController::syncReviewMarkers() {
    if (!reviewIsForThisProject() || services_.model == nullptr) return;
    QList<editor_model::TimelineMarker> markers = services_.model->markers();
    const double end = std::max(services_.model->duration(), 0.0);
    bool added = false;
    for (const auto& c : host().comments()) {
        if (c.resolved) continue;
        const QUuid id = markerIdFor(QString::fromStdString(c.id));
        // Searches the working copy, which includes markers added earlier in this loop, so two
        // comments with the same id give one marker.
        const bool present = std::any_of(markers.begin(), markers.end(), [&](const auto& m) { return m.id == id; });
        if (present) continue;
        editor_model::TimelineMarker marker;
        marker.id = id;
        // Held within the timeline, as a seek there would be.
        marker.time = std::isnan(c.t) ? 0.0 : std::clamp(c.t, 0.0, end);
        marker.name = QString::fromStdString(c.author) + QStringLiteral(": ") + QString::fromStdString(c.body);
        marker.color = QString::fromLatin1(markerColor);
        markers.push_back(std::move(marker));
        added = true;
    }
    // One write for the whole batch, and none when nothing was added, so the model is not touched
    // for no change.
    if (added) services_.model->setMarkers(std::move(markers));
}

void ReviewController::copyLink() {
    const QString full = link();
    if (full.isEmpty()) return;
    if (services_.copyText) {
        services_.copyText(full);
    } else if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        app->clipboard()->clear();
        app->clipboard()->setText(full);
    }
    if (services_.ui != nullptr) services_.ui->setReviewLinkCopied(true);
}

void ReviewController::stopShare() { host().stop(); }

// The old share is stopped before the new export begins, and the copied mark is cleared because it
// spoke of the old link.
void ReviewController::newLink() {
    host().stop();
    if (services_.ui != nullptr) services_.ui->setReviewLinkCopied(false);
    startReviewExport(true);
}

void ReviewController::seekToComment(double t) {
    if (services_.seekTo) services_.seekTo(t);
}

// Cuts the fraction off the timecode: a text of "1:05.25" becomes "1:05", and an empty one "0:00".
QString ReviewController::chipText(double seconds) {
    const QString text = QString::fromStdString(render::timecode(seconds));
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const QString cut = dot < 0 ? text : text.left(dot);
    return cut.isEmpty() ? QStringLiteral("0:00") : cut;
}

QString ReviewController::avatarText(const QString& author) {
    const QString trimmed = author.trimmed();
    if (trimmed.isEmpty()) return {};
    // One user-perceived letter may be two UTF-16 units.
    const qsizetype n = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(n).toUpper();
}

// An id that is a UUID in text is used as it is. Other ids are hashed within the fixed namespace,
// so a later sync finds the marker made earlier instead of adding a second one.
QUuid ReviewController::markerIdFor(const QString& commentId) {
    const QUuid parsed(commentId);
    if (!parsed.isNull() && commentId.size() >= 32) return parsed;
    return QUuid::createUuidV5(commentMarkerNamespace, commentId);
}

// The list is announced on each host signal, but markers are synced when the number of comments
// differs from the last one seen and the review tab is open. A resolved flag that flips leaves the
// number alone and starts no sync. The number is stored on other tabs too.
void ReviewController::onHostComments() {
    emit commentsChanged();
    const int count = static_cast<int>(host().comments().size());
    const bool changed = count != lastCommentCount_;
    lastCommentCount_ = count;
    if (changed && services_.session != nullptr && services_.session->tab() == editor_model::EditorTab::review) {
        syncReviewMarkers();
    }
}

}  // namespace kestrova::versions
