#pragma once
// The clips of one timeline row that meet the drawing window, in model order,
// with their body geometry. Only these get a view; the model changes by row
// inserts, removes and data changes, and resets only when told everything changed.
#include "timeline/lane_index.hpp"
#include "timeline/wave_slice.hpp"

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace kestrova::timeline {

struct LaneClip {
    QUuid id;
    double x = 0;      // body's left edge, content points
    double width = 0;  // body's width
    QString kind;
    QString name;
    double start = 0;  // seconds, for the view's move animation
    bool linked = false;
    QString text;
    double volumeDb = 0;
    double fadeIn = 0;
    double fadeOut = 0;
    // Visual clips whose media item exists: its file; empty otherwise.
    QString mediaPath;
    double sourceIn = 0;
    double span = 0;  // seconds of media the clip plays
    bool reverse = false;
    WaveSlice wave;  // audio clips: the levels of what they play

    friend bool operator==(const LaneClip&, const LaneClip&) = default;
};

// A body narrower than one filmstrip tile shows no title, pictures, waveform or
// handles, only its plain fill and outline. Text clips always show their caption.
bool isNarrowBody(const LaneClip& clip);

class LaneClipsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the timeline for each row")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        XRole,
        WidthRole,
        KindRole,
        NameRole,
        StartRole,
        LinkedRole,
        TextRole,
        VolumeRole,
        FadeInRole,
        FadeOutRole,
        MediaPathRole,
        SourceInRole,
        SpanRole,
        ReverseRole,
        WaveRole,
    };

    explicit LaneClipsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(shown_.size()); }

    // Whether narrow bodies leave the rows for one painted layer per lane (the
    // default), or get a view each like every other clip.
    bool paintsNarrow() const { return paintsNarrow_; }
    void setPaintsNarrow(bool paints);

    // Every clip of the row, in model order. `reset` is for wholesale changes
    // (load, undo, redo); otherwise the shown rows change one by one.
    void setRowClips(std::vector<LaneClip> clips, bool reset = false);
    // Replaces clips of the row by id, keeping their places; false (and no change)
    // when one of them is not in the row.
    bool replaceClips(const std::vector<LaneClip>& changed);
    // The drawing window [from, to] in content points.
    void setWindow(double from, double to);

    // The clips of the window that have a view, and the narrow ones painted instead.
    const std::vector<LaneClip>& shown() const { return shown_; }
    const std::vector<LaneClip>& narrow() const { return narrow_; }
    const std::vector<LaneClip>& all() const { return all_; }
    // How many resets the model has made, for tests of its change signals.
    int resets() const { return resets_; }

signals:
    void countChanged();
    void narrowChanged();

private:
    // The window's clips with a view; the narrow ones go to narrow_.
    std::vector<LaneClip> query();
    void apply(std::vector<LaneClip> next, bool reset);

    std::vector<LaneClip> all_;
    QHash<QUuid, std::size_t> places_;  // id -> place in all_ of its first clip
    LaneIndex index_;
    std::vector<LaneClip> shown_;
    std::vector<LaneClip> narrow_;
    bool paintsNarrow_ = true;
    double from_ = 0;
    double to_ = -1;
    int resets_ = 0;
};

}  // namespace kestrova::timeline
