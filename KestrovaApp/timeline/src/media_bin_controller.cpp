/*
 * Connects the media bin's view to the editor: search text, drop highlight, imports and tile
 * drags. The state itself lives in the editor's objects; setters write there, and the change comes
 * back through the signals connected in setEditor(). Picked and dropped files both pass through
 * importableDropPaths() and then importUrls(), which chooses who adds them. Until an editor is
 * set, the getters give empty or false and the actions do nothing.
 */
#include "timeline/media_bin_controller.hpp"

#include "editor_media/media_analyzer.hpp"
#include "editor_media/media_probes.hpp"
#include "timeline/media_import_rules.hpp"
#include "timeline/widget_file_picker.hpp"

#include <QFileInfo>
#include <QUuid>

namespace kestrova::timeline {
namespace {

// Without the media kit's analysis the items still enter the bin, unprobed.
void addUnprobed(editor_model::EditorModel& model, const QList<QUrl>& urls) {
    QList<editor_model::MediaItem> media = model.media();
    for (const QUrl& url : urls) {
        editor_model::MediaItem item;
        item.id = QUuid::createUuid();
        item.url = url;
        // Only the last suffix is dropped: trip.day1.mp4 becomes trip.day1.
        item.name = QFileInfo(url.path()).completeBaseName();
        item.kind = editor_model::kindFor(url);
        // Images get a preset length, as the file has none; other kinds stay at 0, meaning not
        // known here.
        item.duration = item.kind == editor_model::MediaKind::image ? editor_model::imageDuration : 0;
        media.append(std::move(item));
    }
    // The list is handed over once at the end, so the model takes the whole batch as one change.
    model.setMedia(std::move(media));
}

}  // namespace

MediaBinController::MediaBinController(QObject* parent) : QObject(parent) {}

MediaBinController::~MediaBinController() = default;

// Takes the first non-null editor and ignores later calls, so the connections below are made once.
void MediaBinController::setEditor(EditorController* editor) {
    if (editor_ || !editor) return;
    editor_ = editor;
    model_ = new MediaBinModel(editor->model(), this);
    model_->setSearch(editor->mediaUi()->mediaSearch());
    // Set before connecting, so that the first media change is compared with the real state.
    hadMedia_ = hasMedia();
    connect(editor->mediaUi(), &MediaUiState::mediaSearchChanged, this, [this] {
        // The model is filtered before the signal goes out, so listeners already find the new
        // rows.
        model_->setSearch(editor_->mediaUi()->mediaSearch());
        emit mediaSearchChanged();
    });
    connect(editor->mediaUi(), &MediaUiState::mediaDropTargetedChanged, this,
            &MediaBinController::mediaDropTargetedChanged);
    // The media list changes far more often than it turns empty or non-empty, and only that turn
    // is passed on.
    connect(&editor->model(), &editor_model::EditorModel::mediaChanged, this, [this] {
        const bool now = hasMedia();
        if (now == hadMedia_) return;
        hadMedia_ = now;
        emit hasMediaChanged();
    });
    // The values may differ from the defaults shown before there was an editor, so bindings are
    // told to read them again.
    emit editorChanged();
    emit mediaSearchChanged();
    emit hasMediaChanged();
}

QString MediaBinController::mediaSearch() const { return editor_ ? editor_->mediaUi()->mediaSearch() : QString(); }

void MediaBinController::setMediaSearch(const QString& text) {
    if (editor_) editor_->mediaUi()->setMediaSearch(text);
}

bool MediaBinController::mediaDropTargeted() const { return editor_ && editor_->mediaUi()->mediaDropTargeted(); }

void MediaBinController::setMediaDropTargeted(bool on) {
    if (editor_) editor_->mediaUi()->setMediaDropTargeted(on);
}

bool MediaBinController::hasMedia() const { return editor_ && !editor_->model().media().isEmpty(); }

QStringList MediaBinController::nameFilters() const { return mediaFileFilters(); }

// The picker is made on first use and kept. Where none is available the view is asked to open its
// own panel with the same filters.
void MediaBinController::importViaPanel() {
    if (!editor_) return;
    if (!picker_ && WidgetFilePicker::available()) picker_ = std::make_shared<WidgetFilePicker>();
    if (!picker_) {
        emit openPanelRequested(nameFilters());
        return;
    }
    // The answer can come after this controller is gone, so the callback holds a guarded pointer.
    QPointer<MediaBinController> self(this);
    picker_->pickFiles(nameFilters(), [self](const QList<QUrl>& urls) {
        if (self) self->filesPicked(urls);
    });
}

void MediaBinController::filesPicked(const QList<QUrl>& urls) {
    // The panel chooses only files, but what it answers is still checked like a drop.
    QList<QUrl> files;
    for (const QString& path : importableDropPaths(urls)) files.append(QUrl::fromLocalFile(path));
    importUrls(files);
}

// Reports the drop as taken even if none of the files can be imported; importUrls() ignores an
// empty list.
bool MediaBinController::handleFileDrop(const QList<QUrl>& urls) {
    QList<QUrl> files;
    for (const QString& path : importableDropPaths(urls)) files.append(QUrl::fromLocalFile(path));
    importUrls(files);
    return true;
}

void MediaBinController::importUrls(const QList<QUrl>& urls) {
    if (!editor_ || urls.isEmpty()) return;
    // An importer that has been set replaces both ways of adding below.
    if (importer_) {
        importer_(urls);
        return;
    }
    auto& model = editor_->model();
    // The model's analysis may be some other implementation; the cast tells whether it can import
    // files itself.
    if (auto* analyzer = dynamic_cast<editor_model::MediaAnalyzer*>(&model.mediaAnalysis())) {
        analyzer->importFiles(model, urls);
    } else {
        addUnprobed(model, urls);
    }
}

void MediaBinController::beginTileDrag(const QString& itemId) {
    if (!editor_) return;
    const QUuid id(itemId);
    // Text that is not a valid id parses to a null one, which clears the drag instead of starting
    // one.
    editor_->model().setDragging(id.isNull() ? std::nullopt : std::optional<QUuid>(id));
}

// Clears the ghost as well as the dragged id, or its outline position would outlast the drag.
void MediaBinController::endTileDrag() {
    if (!editor_) return;
    editor_->model().setDragging(std::nullopt);
    editor_->timelineUi()->setGhostStart(std::nullopt);
}

}  // namespace kestrova::timeline
