/*
 * Holds the state behind the export sheet and exposes it to QML as properties, with one editor's
 * choices, progress and last result. An export goes from exportVideo() through a choice of file,
 * given by the chooser seam or by the sheet's own dialog, to an encode on a worker thread and a
 * final report. The calls return nothing, so callers learn the outcome from the properties and
 * their signals. Apart from the cancel flag the state has no lock or atomic, so the worker must
 * hand its results to the main thread instead of writing members itself.
 */
#pragma once
// One editor's export: the sheet's choices, starting an export after the save dialog,
// its progress and failures, and stopping it. The encode runs on its own thread; the
// main thread never waits for it.
#include "render/export/export_options.hpp"
#include "render/export/export_seams.hpp"

#include "render/builder/build_services.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

namespace kestrova::editor_model {
// Declared by name only, since a pointer is all this header needs.
class EditorModel;
}

namespace kestrova::render {

// The six choices share optionsChanged, so changing one makes QML read all six again. The value
// lists are CONSTANT and are not watched for changes.
class ExportController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString exportRes READ exportRes WRITE setExportRes NOTIFY optionsChanged)
    Q_PROPERTY(QString exportFps READ exportFps WRITE setExportFps NOTIFY optionsChanged)
    Q_PROPERTY(QString exportCodec READ exportCodec WRITE setExportCodec NOTIFY optionsChanged)
    Q_PROPERTY(QString exportQuality READ exportQuality WRITE setExportQuality NOTIFY optionsChanged)
    Q_PROPERTY(QString exportBitrate READ exportBitrate WRITE setExportBitrate NOTIFY optionsChanged)
    Q_PROPERTY(QString exportFormat READ exportFormat WRITE setExportFormat NOTIFY optionsChanged)
    Q_PROPERTY(QStringList resValues READ resValues CONSTANT)
    Q_PROPERTY(QStringList fpsValues READ fpsValues CONSTANT)
    Q_PROPERTY(QStringList fpsLabels READ fpsLabels CONSTANT)
    Q_PROPERTY(QStringList codecValues READ codecValues CONSTANT)
    Q_PROPERTY(QStringList qualityValues READ qualityValues CONSTANT)
    Q_PROPERTY(QStringList bitrateValues READ bitrateValues CONSTANT)
    Q_PROPERTY(QStringList formatValues READ formatValues CONSTANT)
    Q_PROPERTY(QString durationText READ durationText NOTIFY estimateChanged)
    Q_PROPERTY(QString estSizeText READ estSizeText NOTIFY estimateChanged)
    Q_PROPERTY(bool showExportSheet READ showExportSheet WRITE setShowExportSheet NOTIFY showExportSheetChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)
    Q_PROPERTY(double exportProgress READ exportProgress NOTIFY exportProgressChanged)
    Q_PROPERTY(QString exportError READ exportError NOTIFY exportErrorChanged)
    Q_PROPERTY(QString lastExportPath READ lastExportPath NOTIFY lastExportPathChanged)
    Q_PROPERTY(QString projectName READ projectName WRITE setProjectName NOTIFY projectNameChanged)

public:
    // Fifteen characters, the longest thread name Linux accepts; a longer one would be refused.
    static constexpr const char* threadName = "kestrova.export";
    static constexpr const char* emptyTimelineText = "Nothing to export: the timeline is empty.";

    struct Seams {
        std::shared_ptr<SaveLocationChooser> chooser;  // none: the sheet's dialog (saveLocationRequested)
        std::shared_ptr<PlaybackControl> playback;
        std::shared_ptr<FileRevealer> revealer;        // none: the desktop's file manager
        BuildServices services;
        // As in ExportJob, 0 lets the encoders choose.
        int encoderThreads = 0;
    };

    // The model is kept as a plain pointer, so nothing here notices if it is destroyed first; it
    // has to outlive the controller.
    ExportController(editor_model::EditorModel* model, Seams seams, QObject* parent = nullptr);
    // Closing the editor stops a running export and waits for its thread.
    ~ExportController() override;

    const ExportOptions& options() const { return options_; }
    void setOptions(const ExportOptions& options);

    QString exportRes() const;
    QString exportFps() const;
    QString exportCodec() const;
    QString exportQuality() const;
    QString exportBitrate() const;
    QString exportFormat() const;
    // Unknown raw values change nothing.
    void setExportRes(const QString& raw);
    void setExportFps(const QString& raw);
    void setExportCodec(const QString& raw);
    void setExportQuality(const QString& raw);
    void setExportBitrate(const QString& raw);
    void setExportFormat(const QString& raw);

    QStringList resValues() const;
    QStringList fpsValues() const;
    // Frame rates alone need labels of their own ("24 fps"), because label() gives the raw value
    // for the other choices.
    QStringList fpsLabels() const;
    QStringList codecValues() const;
    QStringList qualityValues() const;
    QStringList bitrateValues() const;
    QStringList formatValues() const;

    QString durationText() const;
    // Depends on the choices as well as the timeline's length, so a change to either has to emit
    // estimateChanged.
    QString estSizeText() const;

    bool showExportSheet() const { return showExportSheet_; }
    void setShowExportSheet(bool show);
    bool exporting() const { return exporting_; }
    double exportProgress() const { return exportProgress_; }
    QString exportError() const { return exportError_; }
    QString lastExportPath() const { return lastExportPath_; }
    QString projectName() const { return projectName_; }
    void setProjectName(const QString& name);

    // The folder the save dialog opens in and the name it proposes.
    SaveRequest saveRequest() const;

    Q_INVOKABLE void exportVideo();
    Q_INVOKABLE void cancelExport();
    // The sheet's dialog answers a saveLocationRequested.
    Q_INVOKABLE void saveLocationChosen(const QUrl& file);
    // Answers the dialog before any encode has begun, unlike cancelExport(), which is for a
    // running one.
    Q_INVOKABLE void saveLocationCancelled();

signals:
    void optionsChanged();
    void estimateChanged();
    void showExportSheetChanged();
    void exportingChanged();
    void exportProgressChanged();
    void exportErrorChanged();
    void lastExportPathChanged();
    void projectNameChanged();
    void saveLocationRequested(const QUrl& folder, const QString& proposedName, const QString& nameFilter);

private:
    void startAt(const QString& path);
    void encode(std::shared_ptr<const struct BuiltComposition> built);
    // `cancelled` is separate from `error` because the exporter returns a requested stop as an
    // ExportError too, and the two need telling apart.
    void finishExport(bool ok, const QString& error, bool cancelled);
    void setProgress(double p);
    void setError(const QString& text);
    // Blocks until the encode returns. Set the cancel flag first, or the wait lasts for the rest
    // of the file; the exporter reads the flag before each frame.
    void joinWorker();

    editor_model::EditorModel* model_;
    Seams seams_;
    ExportOptions options_;
    bool showExportSheet_ = false;
    bool exporting_ = false;
    double exportProgress_ = 0;
    QString exportError_;
    QString lastExportPath_;
    QString lastFolder_;
    QString projectName_;
    // Has the same signature as the `done` of SaveLocationChooser::choose, so one callback can
    // serve both ways of asking; none means cancelled.
    std::function<void(std::optional<QString>)> pendingChoice_;
    QString pendingFolder_;  // where the open dialog started
    std::uint64_t run_ = 0;  // moves with each export, so late answers of a stopped one are dropped
    // Shared with the exporter, which takes its own reference, so the flag stays valid for a
    // running encode even if this member is replaced.
    std::shared_ptr<std::atomic<bool>> cancel_;
    // Must be joined before it is reassigned or destroyed, since std::thread ends the program if
    // it is still joinable then.
    std::thread worker_;
    QString target_;
    // Left incomplete here; shared_ptr allows that, where a unique_ptr would need the full type
    // wherever it is destroyed.
    struct PlanHolder;
    std::shared_ptr<PlanHolder> plan_;
};

}  // namespace kestrova::render
