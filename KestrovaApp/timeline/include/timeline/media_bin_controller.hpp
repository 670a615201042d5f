#pragma once
// The media bin of the editor's left panel: its search text and file-drop
// highlight (kept in the editor's media state), the grid's model, the two roads
// files come in by (the Import button's open panel and a drop of files) and the
// start and end of a tile's drag towards the timeline.
#include "timeline/editor/editor_controller.hpp"
#include "timeline/file_picker.hpp"
#include "timeline/media_bin_model.hpp"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace kestrova::timeline {

class MediaBinController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* editor READ editorObject WRITE setEditorObject NOTIFY editorChanged)
    Q_PROPERTY(QString mediaSearch READ mediaSearch WRITE setMediaSearch NOTIFY mediaSearchChanged)
    Q_PROPERTY(bool mediaDropTargeted READ mediaDropTargeted WRITE setMediaDropTargeted NOTIFY
                   mediaDropTargetedChanged)
    Q_PROPERTY(bool hasMedia READ hasMedia NOTIFY hasMediaChanged)
    Q_PROPERTY(kestrova::timeline::MediaBinModel* media READ media NOTIFY editorChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)

public:
    // What importing hands the files to; by default the editor's media analysis.
    using Importer = std::function<void(const QList<QUrl>&)>;

    explicit MediaBinController(QObject* parent = nullptr);
    ~MediaBinController() override;

    EditorController* editor() const { return editor_; }
    // Set once; a second editor is refused.
    void setEditor(EditorController* editor);
    QObject* editorObject() const { return editor_; }
    void setEditorObject(QObject* editor) { setEditor(qobject_cast<EditorController*>(editor)); }

    QString mediaSearch() const;
    void setMediaSearch(const QString& text);
    bool mediaDropTargeted() const;
    void setMediaDropTargeted(bool on);
    bool hasMedia() const;
    MediaBinModel* media() const { return model_; }
    QStringList nameFilters() const;

    // Seams: the open panel (without one, a widgets application's file dialog, or
    // else the view's own dialog asked through openPanelRequested) and the import.
    void setFilePicker(std::shared_ptr<FilePicker> picker) { picker_ = std::move(picker); }
    void setImporter(Importer importer) { importer_ = std::move(importer); }
    FilePicker* filePicker() const { return picker_.get(); }

    // The Import button: the open panel, then one import of what was chosen.
    Q_INVOKABLE void importViaPanel();
    // The view's dialog answers here; an empty list is a cancel.
    Q_INVOKABLE void filesPicked(const QList<QUrl>& urls);
    // A drop of files on the panel: local regular files, in drop order, in one
    // import. Always accepted.
    Q_INVOKABLE bool handleFileDrop(const QList<QUrl>& urls);
    // A tile's drag starts (`itemId` is the item's UUID text) and ends, wherever.
    Q_INVOKABLE void beginTileDrag(const QString& itemId);
    Q_INVOKABLE void endTileDrag();

signals:
    void editorChanged();
    void mediaSearchChanged();
    void mediaDropTargetedChanged();
    void hasMediaChanged();
    // The view opens its dialog with these filters and calls filesPicked.
    void openPanelRequested(const QStringList& nameFilters);

private:
    void importUrls(const QList<QUrl>& urls);

    QPointer<EditorController> editor_;
    MediaBinModel* model_ = nullptr;
    std::shared_ptr<FilePicker> picker_;
    Importer importer_;
    bool hadMedia_ = false;
};

}  // namespace kestrova::timeline
