#pragma once
// The editor model's media analysis: import, probing, waveforms and the visuals a
// reopened timeline lacks. Decoding runs on the media pool; every result reaches the
// model on the main thread through a guarded pointer, so a model destroyed meanwhile
// simply drops it. Tasks are never cancelled: their cache files are still written.
#include "editor_model/editor_model.hpp"
#include "editor_model/media_analysis.hpp"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace kestrova::editor_model {

class MediaAnalyzer final : public MediaAnalysis {
public:
    int audioTrackCount(const QUrl& url) override;
    Waveform waveform(const QUrl& url, double duration) override;
    void ensureWaveform(EditorModel& model, const QUuid& mediaId, const QUrl& url, double fallbackDur) override;
    void rederiveVisuals(EditorModel& model) override;

    // Puts every file in the bin at once (no duplicate check) and probes each in the
    // background. Main thread; returns at once.
    void importFiles(EditorModel& model, const QList<QUrl>& urls);

    // Called once per imported file, on the main thread, with its path: how the file
    // gets shared with collaborators. Does nothing until the editor connects it.
    void setShareMedia(std::function<void(const QString& path)> hook) { shareMedia_ = std::move(hook); }

private:
    std::function<void(const QString&)> shareMedia_;
};

}  // namespace kestrova::editor_model
