#pragma once
// What the clip-analysis flows work with, lent by the editor. Whatever is left
// empty gets the application's own.
#include "assistant/assistant_hooks.hpp"
#include "assistant/assistant_ui_state.hpp"
#include "editor_model/editor_model.hpp"
#include "editor_model/session/scheduler.hpp"
#include "ve_core/steady_clock.hpp"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kestrova::assistant {

class AnalysisWorker;

// Makes the upload copy of a stretch of `source` in `folder`; runs on the worker and
// reports progress (0 to 1) there. Answers the copy's path, or none.
using ProxyMaker = std::function<std::optional<QString>(const QString& source, double start, double duration,
                                                        const QString& folder,
                                                        const std::function<void(float)>& progress)>;
// Cuts [start, start + duration] of `source` into `output`; runs on the worker.
// False leaves nothing at `output`.
using HighlightCutter =
    std::function<bool(const QString& source, double start, double duration, const QString& output)>;

struct AnalysisServices {
    editor_model::EditorModel* model = nullptr;  // required
    AssistantUiState* ui = nullptr;              // required
    AssistantHooks* history = nullptr;           // required
    // Writes the analysed windows of the attached state to the project.
    std::function<void()> saveAiIndexed;
    QString projectPath;
    // The media pool's import, as when the user imports files.
    std::function<void(const QList<QUrl>& files)> importFiles;
    AnalysisWorker* worker = nullptr;                       // empty: the process's own
    std::shared_ptr<editor_model::Scheduler> scheduler;     // empty: the event loop's timers
    const ve_core::SteadyClock* clock = nullptr;            // empty: the system's
    QString tempFolder;                                     // empty: the system's temporary folder
    ProxyMaker makeProxy;                                   // empty: the media kit's proxy transcode
    HighlightCutter cut;                                    // empty: stream copy, else re-encode
    std::function<void(const QString& line)> diagnostic;    // empty: the standard error stream
};

}  // namespace kestrova::assistant
