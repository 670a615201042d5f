#pragma once

#include "editor_model/waveform.hpp"

#include <QUrl>
#include <QUuid>

namespace kestrova::editor_model {

class EditorModel;

// What the model asks of media analysis. The media kit supplies the real one; the
// default below does nothing and finds no sound.
class MediaAnalysis {
public:
    virtual ~MediaAnalysis() = default;

    // Worker thread. Number of audio tracks of the file; 0 when it can't be read.
    virtual int audioTrackCount(const QUrl& url) = 0;
    // Worker thread. The file's waveform for the given duration; empty on failure.
    virtual Waveform waveform(const QUrl& url, double duration) = 0;
    // Main thread, returns at once: give the media item and its audio clips a waveform.
    virtual void ensureWaveform(EditorModel& model, const QUuid& mediaId, const QUrl& url,
                                double fallbackDur) = 0;
    // Main thread, returns at once: fill in posters and waveforms clips and items lack.
    virtual void rederiveVisuals(EditorModel& model) = 0;
};

class NoMediaAnalysis final : public MediaAnalysis {
public:
    int audioTrackCount(const QUrl&) override { return 0; }
    Waveform waveform(const QUrl&, double) override { return {}; }
    void ensureWaveform(EditorModel&, const QUuid&, const QUrl&, double) override {}
    void rederiveVisuals(EditorModel&) override {}
};

}  // namespace kestrova::editor_model
