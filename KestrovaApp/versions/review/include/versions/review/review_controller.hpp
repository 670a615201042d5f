#pragma once
// One editor's side of review sharing: starting an export of the cut and handing it
// to the process's review host, deciding whether the host's share is this project's,
// the Review tab's cards and sorted comments, and turning unresolved comments into
// timeline markers. Made by the editor with its session, model and services. Main
// thread only.
#include "render/builder/build_services.hpp"
#include "versions/review_ui_state.hpp"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kestrova::editor_model {
class EditorModel;
class EditorSession;
}

namespace kestrova::versions {

class ReviewController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the editor")
    Q_PROPERTY(kestrova::versions::ReviewUiState* ui READ ui CONSTANT)
    Q_PROPERTY(bool reviewIsForThisProject READ reviewIsForThisProject NOTIFY shareChanged)
    Q_PROPERTY(bool reviewLive READ reviewLive NOTIFY shareChanged)
    // "share", "progress" or "live": the card the tab's header shows.
    Q_PROPERTY(QString card READ card NOTIFY shareChanged)
    // The message heading the share card after this project's share failed.
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY shareChanged)
    Q_PROPERTY(QString link READ link NOTIFY shareChanged)
    // The link without its leading "https://".
    Q_PROPERTY(QString linkShown READ linkShown NOTIFY shareChanged)
    Q_PROPERTY(int viewerCount READ viewerCount NOTIFY viewerCountChanged)
    // This project's comments sorted by time (stable), each with its chip text.
    Q_PROPERTY(QVariantList comments READ comments NOTIFY commentsChanged)
    Q_PROPERTY(int openCount READ openCount NOTIFY commentsChanged)
    Q_PROPERTY(bool canShare READ canShare NOTIFY canShareChanged)

public:
    static constexpr const char* markerColor = "#F97316";

    struct Services {
        editor_model::EditorSession* session = nullptr;
        editor_model::EditorModel* model = nullptr;
        ReviewUiState* ui = nullptr;
        render::BuildServices build;
        // The editor's one way to move the playhead.
        std::function<void(double)> seekTo;
        // Puts text on the clipboard; left empty, the application's clipboard.
        std::function<void(const QString&)> copyText;
    };

    explicit ReviewController(Services services, QObject* parent = nullptr);

    ReviewUiState* ui() const { return services_.ui; }
    bool reviewIsForThisProject() const;
    bool reviewLive() const;
    QString card() const;
    QString failureMessage() const;
    QString link() const;
    QString linkShown() const;
    int viewerCount() const;
    QVariantList comments() const;
    int openCount() const;
    bool canShare() const;

    // Stops playback, builds the cut for export and hands it to the host; nothing
    // happens further when no cut can be built.
    Q_INVOKABLE void startReviewExport(bool forceNew);
    // Adds a marker for each unresolved comment that has none yet; markers are only
    // ever added.
    Q_INVOKABLE void syncReviewMarkers();
    Q_INVOKABLE void copyLink();
    Q_INVOKABLE void stopShare();
    Q_INVOKABLE void newLink();
    Q_INVOKABLE void seekToComment(double t);

    // The time chip: minutes and seconds of the timecode ("1:05" for 65.25 s).
    static QString chipText(double seconds);
    // The avatar letter: the author's first character after trimming, upper-cased.
    static QString avatarText(const QString& author);
    // The comment id when it is a UUID, else a UUID derived from it, so each comment
    // keeps one marker across syncs.
    static QUuid markerIdFor(const QString& commentId);

signals:
    void shareChanged();
    void viewerCountChanged();
    void commentsChanged();
    void canShareChanged();

private:
    void onHostComments();

    Services services_;
    int lastCommentCount_ = 0;
};

}  // namespace kestrova::versions
