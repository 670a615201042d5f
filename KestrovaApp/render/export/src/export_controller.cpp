/*
 * Drives an export from the export sheet to the finished file. exportVideo() checks the timeline,
 * fixes the plan and asks for a save location; the answer leads to startAt(), which starts a
 * build, and a build with a picture for its clips goes to encode(), which runs the exporter on a
 * worker thread. Results come back as queued calls on the controller's thread and end in
 * finishExport(). `run_` numbers the exports, so answers that arrive after a cancel are dropped,
 * and `cancel_` tells the worker to stop.
 */
#include "render/export/export_controller.hpp"

#include "render/export/composition_exporter.hpp"
#include "render/export/export_plan.hpp"
#include "render/export/unshown_clip.hpp"

#include "editor_model/editor_model.hpp"
#include "render/builder/start_build.hpp"
#include "render/timecode.hpp"
#include "ve_core/log.hpp"
#include "ve_core/paths.hpp"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QUrl>

#include <pthread.h>

#include <algorithm>

namespace kestrova::render {
namespace {

spdlog::logger& exportLog() { return ve_core::log::logger("kestrova::render::export"); }

template <class E>
QStringList rawValues() {
    QStringList out;
    for (E e : allCases<E>()) out << QString::fromUtf8(rawValue(e).data(), static_cast<qsizetype>(rawValue(e).size()));
    return out;
}

template <class E>
QString rawText(E e) {
    const auto v = rawValue(e);
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

// True only when the field changed, so the setters below do not signal for a repeated value. An
// unknown text leaves the field as it was.
template <class E>
bool setFromRaw(E& field, const QString& raw) {
    auto v = fromRawValue<E>(raw.toStdString());
    if (!v || *v == field) return false;
    field = *v;
    return true;
}

// The file a save dialog answered with. Dialogs without a platform one answer a typed
// name as a bare path, without the file scheme; a name without a folder goes where
// the dialog was opened. Any other kind of address is no file.
std::optional<QString> chosenPath(const QUrl& file, const QString& folder) {
    if (file.isLocalFile()) return file.toLocalFile();
    // Reached only for addresses that are not local files: a bare "film.mp4" goes on, while one
    // with another scheme or a host is refused.
    if (!file.scheme().isEmpty() || file.isEmpty() || !file.host().isEmpty()) return std::nullopt;
    const QString path = file.path(QUrl::FullyDecoded);
    if (path.isEmpty()) return std::nullopt;
    // An absolute path is kept. "film.mp4" answered in the folder /home/u/Videos becomes
    // /home/u/Videos/film.mp4.
    if (QDir::isAbsolutePath(path) || folder.isEmpty()) return QDir::cleanPath(path);
    return QDir::cleanPath(QDir(folder).absoluteFilePath(path));
}

// A file name from the project's name: no folder separators or control characters.
QString safeStem(const QString& name) {
    // "Day 1/2" becomes "Day 1-2"; a name that is empty or only blanks becomes "Untitled".
    QString out;
    for (QChar c : name) out += (c == QLatin1Char('/') || c.category() == QChar::Other_Control) ? QLatin1Char('-') : c;
    out = out.trimmed();
    return out.isEmpty() ? QStringLiteral("Untitled") : out;
}

}  // namespace

// The plan and duration as they were when the export was asked for. Options changed while the save
// dialog is open do not affect it.
struct ExportController::PlanHolder {
    ExportPlan plan;
    double duration = 0;
};

ExportController::ExportController(editor_model::EditorModel* model, Seams seams, QObject* parent)
    : QObject(parent), model_(model), seams_(std::move(seams)) {
    if (!seams_.revealer) seams_.revealer = std::make_shared<DesktopFileRevealer>();
    // The size estimate depends on both the options and the clips, so a change in either one
    // refreshes it.
    connect(this, &ExportController::optionsChanged, this, &ExportController::estimateChanged);
    if (model_ != nullptr) {
        connect(model_, &editor_model::EditorModel::clipsChanged, this, &ExportController::estimateChanged);
    }
}

// The flag is set before the join, otherwise closing would wait for the whole export. The join is
// needed because destroying a joinable std::thread ends the program.
ExportController::~ExportController() {
    if (cancel_) cancel_->store(true);
    joinWorker();
}

// Does nothing before the first export or when the thread was already joined.
void ExportController::joinWorker() {
    if (worker_.joinable()) worker_.join();
}

void ExportController::setOptions(const ExportOptions& options) {
    if (options == options_) return;
    options_ = options;
    emit optionsChanged();
}

QString ExportController::exportRes() const { return rawText(options_.res); }
QString ExportController::exportFps() const { return rawText(options_.fps); }
QString ExportController::exportCodec() const { return rawText(options_.codec); }
QString ExportController::exportQuality() const { return rawText(options_.quality); }
QString ExportController::exportBitrate() const { return rawText(options_.bitrate); }
QString ExportController::exportFormat() const { return rawText(options_.format); }
void ExportController::setExportRes(const QString& raw) {
    if (setFromRaw(options_.res, raw)) emit optionsChanged();
}
void ExportController::setExportFps(const QString& raw) {
    if (setFromRaw(options_.fps, raw)) emit optionsChanged();
}
void ExportController::setExportCodec(const QString& raw) {
    if (setFromRaw(options_.codec, raw)) emit optionsChanged();
}
void ExportController::setExportQuality(const QString& raw) {
    if (setFromRaw(options_.quality, raw)) emit optionsChanged();
}
void ExportController::setExportBitrate(const QString& raw) {
    if (setFromRaw(options_.bitrate, raw)) emit optionsChanged();
}
void ExportController::setExportFormat(const QString& raw) {
    if (setFromRaw(options_.format, raw)) emit optionsChanged();
}

QStringList ExportController::resValues() const { return rawValues<ExpRes>(); }
QStringList ExportController::fpsValues() const { return rawValues<ExpFps>(); }
QStringList ExportController::fpsLabels() const {
    QStringList out;
    for (ExpFps f : allCases<ExpFps>()) out << QString::fromStdString(label(f));
    return out;
}
QStringList ExportController::codecValues() const { return rawValues<ExpCodec>(); }
QStringList ExportController::qualityValues() const { return rawValues<ExpQuality>(); }
QStringList ExportController::bitrateValues() const { return rawValues<ExpBitrate>(); }
QStringList ExportController::formatValues() const { return rawValues<ExpFormat>(); }

QString ExportController::durationText() const {
    return QString::fromStdString(timecode(model_ != nullptr ? model_->duration() : 0));
}

QString ExportController::estSizeText() const {
    return QString::fromStdString(render::estSizeText(options_, model_ != nullptr ? model_->duration() : 0));
}

void ExportController::setShowExportSheet(bool show) {
    if (show == showExportSheet_) return;
    showExportSheet_ = show;
    emit showExportSheetChanged();
}

void ExportController::setProjectName(const QString& name) {
    if (name == projectName_) return;
    projectName_ = name;
    emit projectNameChanged();
}

SaveRequest ExportController::saveRequest() const {
    // ProRes goes into a QuickTime file even when the chosen format is MP4, so the extension
    // follows the codec here.
    const bool quickTime = options_.format == ExpFormat::mov || isProRes(options_.codec);
    SaveRequest r;
    r.extension = quickTime ? QStringLiteral("mov") : QStringLiteral("mp4");
    r.nameFilter = quickTime ? QStringLiteral("QuickTime movie (*.mov)") : QStringLiteral("MPEG-4 movie (*.mp4)");
    r.proposedName = safeStem(projectName_) + QLatin1Char('.') + r.extension;
    // The folder of the last successful export comes first, then the user's videos folder, then
    // the home folder.
    if (!lastFolder_.isEmpty()) {
        r.folder = lastFolder_;
    } else if (auto videos = ve_core::paths::videos_dir()) {
        r.folder = QString::fromStdString(videos->string());
    } else {
        r.folder = QDir::homePath();
    }
    return r;
}

void ExportController::setProgress(double p) {
    if (p == exportProgress_) return;
    exportProgress_ = p;
    emit exportProgressChanged();
}

void ExportController::setError(const QString& text) {
    if (text == exportError_) return;
    exportError_ = text;
    emit exportErrorChanged();
}

// Only prepares the export and asks where to save; encoding starts once the answer arrives.
// Problems found here are shown through the error text before a dialog opens.
void ExportController::exportVideo() {
    if (exporting_ || pendingChoice_) return;  // one export at a time
    setError({});
    const double d = model_ != nullptr ? model_->duration() : 0;
    // Written this way so that NaN is refused as well. A missing model counts as duration 0 and
    // stops here, so the code below can use `model_`.
    if (!(d > 0)) {
        setError(QString::fromUtf8(emptyTimelineText));
        return;
    }
    const ProjectFormat project{model_->projWidth(), model_->projHeight(), model_->frameRate()};
    auto plan = planExport(options_, project);
    if (!plan.has_value()) {
        exportLog().error("[export] failed: {}", plan.error().text());
        setError(QStringLiteral("Export failed: ") + QString::fromStdString(plan.error().text()));
        return;
    }
    auto holder = std::make_shared<PlanHolder>();
    holder->plan = *plan;
    holder->duration = d;
    const SaveRequest request = saveRequest();
    // The dialog opens in the proposed folder, which a fresh account may not have yet.
    QDir().mkpath(request.folder);
    pendingFolder_ = request.folder;
    QPointer<ExportController> self(this);
    // Runs once with the chosen path or with nothing. While it is set, exportVideo() refuses a
    // second request, so the dialog's answer has to arrive, even a cancelled one, before another
    // export can start.
    pendingChoice_ = [self, holder, extension = request.extension](std::optional<QString> chosen) {
        if (!self) return;
        // Cleared first, so that a cancelled dialog also leaves the controller ready for the next
        // export.
        self->pendingChoice_ = nullptr;
        self->pendingFolder_.clear();
        if (!chosen || chosen->isEmpty()) return;  // cancelled: playback goes on
        QString path = *chosen;
        // The comparison ignores case, so "Film.MOV" stays as it is, while "film.mp4" for a
        // QuickTime export becomes "film.mp4.mov".
        if (!path.endsWith(QLatin1Char('.') + extension, Qt::CaseInsensitive)) path += QLatin1Char('.') + extension;
        self->plan_ = holder;
        self->startAt(path);
    };
    if (seams_.chooser) {
        // A copy, because the callback clears `pendingChoice_` while it runs and would otherwise
        // destroy itself. The two save-location handlers below copy it for the same reason.
        auto done = pendingChoice_;
        seams_.chooser->choose(request, [done](std::optional<QString> chosen) { done(std::move(chosen)); });
    } else {
        emit saveLocationRequested(QUrl::fromLocalFile(request.folder), request.proposedName, request.nameFilter);
    }
}

void ExportController::saveLocationChosen(const QUrl& file) {
    // An answer without an open question is ignored.
    if (!pendingChoice_) return;
    auto done = pendingChoice_;
    // The path is worked out before the callback runs, while `pendingFolder_` is still set.
    done(chosenPath(file, pendingFolder_));
}

void ExportController::saveLocationCancelled() {
    if (!pendingChoice_) return;
    auto done = pendingChoice_;
    done(std::nullopt);
}

void ExportController::startAt(const QString& path) {
    // The proposed folder (the user's videos) may not exist yet on a fresh account, and
    // a typed path may name a new one: the folder is made first.
    const QString target = QFileInfo(path).absoluteFilePath();
    // Taken from the absolute path, so a relative answer also yields a full folder name.
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder)) {
        exportLog().error("[export] failed: cannot create the folder '{}'", folder.toStdString());
        setError(QStringLiteral("Export failed: cannot create the folder %1").arg(folder));
        return;
    }
    if (seams_.playback) seams_.playback->pause();
    // A cancelled export may still be winding down on its thread. Waiting here is required,
    // because assigning a new std::thread over a joinable one ends the program.
    joinWorker();
    target_ = target;
    // A new flag for each export: the earlier worker shares its own, already set one, and
    // resetting that could bring it back to life.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    // Callbacks carry this number and compare it with `run_`; a mismatch means they belong to an
    // export that is over.
    const std::uint64_t run = ++run_;
    exporting_ = true;
    emit exportingChanged();
    setProgress(0);
    QPointer<ExportController> self(this);
    // The clips as the build sees them: it snapshots the model now.
    startBuild(*model_, BuildOptions{true}, seams_.services, this, [self, run, clips = model_->clips()](BuildResult result) {
        // The export may have been cancelled, or another one begun, while the build was running.
        if (!self || run != self->run_ || !self->exporting_) return;
        if (!result.has_value()) {
            const std::string reason = result.error().text();
            exportLog().error("[export] failed: {}", reason);
            self->finishExport(false, QString::fromStdString(reason), false);
            return;
        }
        // The build succeeded but holds nothing to show, so the user gets the same text as for an
        // empty timeline.
        if (!*result) {
            self->finishExport(false, QString::fromUtf8(emptyTimelineText), false);
            return;
        }
        if (const auto unshown = firstUnshownClip(clips, **result)) {
            const QString reason = unshownClipText(*unshown);
            exportLog().error("[export] failed: {}", reason.toStdString());
            self->finishExport(false, reason, false);
            return;
        }
        self->encode(*result);
    });
}

// Copies what the worker needs into the job, so the thread does not read the controller's plan,
// target or options while it encodes.
void ExportController::encode(std::shared_ptr<const BuiltComposition> built) {
    ExportJob job;
    job.built = std::move(built);
    job.plan = plan_->plan;
    job.durationSeconds = plan_->duration;
    job.path = target_.toStdString();
    job.encoderThreads = seams_.encoderThreads;
    QPointer<ExportController> self(this);
    const std::uint64_t run = run_;
    auto cancel = cancel_;
    worker_ = std::thread([self, run, cancel, job = std::move(job)] {
        pthread_setname_np(pthread_self(), threadName);
        ExportHooks hooks;
        // Called on the worker thread, so the value is queued to the controller's thread, where
        // the properties may be changed.
        hooks.progress = [self, run](double p) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, run, p] {
                    if (!self || run != self->run_ || !self->exporting_) return;
                    // The bar does not move back and stops at 0.99; finishExport() sets 1 once the
                    // file is complete.
                    self->setProgress(std::max(self->exportProgress_, std::min(p, 0.99)));
                },
                Qt::QueuedConnection);
        };
        auto done = CompositionExporter::run(job, cancel, hooks);
        const bool ok = done.has_value();
        // Told apart from other errors, so that stopping an export shows no error text.
        const bool stopped = !ok && done.error().kind == ExportErrorKind::Cancelled;
        const QString error = ok ? QString() : QString::fromStdString(done.error().text());
        QMetaObject::invokeMethod(
            self.data(),
            [self, run, ok, stopped, error] {
                // cancelExport() has already finished a cancelled run, so its late result must not
                // end a newer export.
                if (!self || run != self->run_) return;
                self->finishExport(ok, error, stopped);
            },
            Qt::QueuedConnection);
    });
}

// Returns without waiting for the worker, which stops when it next checks the flag. The thread is
// joined later, by the next startAt() or by the destructor.
void ExportController::cancelExport() {
    if (!exporting_) return;
    if (cancel_) cancel_->store(true);
    // Must happen before another export can begin, or the old worker's result would pass as the
    // new one's.
    ++run_;  // late answers of this export are dropped
    finishExport(false, {}, true);
}

// The single end of a started export, whether it succeeded, failed or was cancelled. The check on
// `exporting_` makes a second call do nothing.
void ExportController::finishExport(bool ok, const QString& error, bool cancelled) {
    if (!exporting_) return;
    // Cleared before the signals go out, so a slot that asks sees the export as over.
    exporting_ = false;
    if (ok) {
        setProgress(1);
        lastExportPath_ = target_;
        // Only a successful export changes the folder that saveRequest() proposes next.
        lastFolder_ = QFileInfo(target_).absolutePath();
        emit lastExportPathChanged();
    } else {
        setProgress(0);
        if (cancelled) {
            exportLog().info("[export] cancelled");
        } else {
            // The sheet is closed by now: the message names the file it was meant for.
            setError(QStringLiteral("Export failed: %1 (%2)").arg(error, target_));
        }
    }
    emit exportingChanged();
    // Comes last, because the default revealer can block for up to two seconds; by then the
    // interface has been told that the export is over.
    if (ok && seams_.revealer) seams_.revealer->reveal(target_);
}

}  // namespace kestrova::render
