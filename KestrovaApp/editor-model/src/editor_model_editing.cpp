#include "editor_model/clip_time.hpp"
#include "editor_model/editor_model.hpp"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kestrova::editor_model {

namespace {

QString newLinkText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

bool onAudioLanes(const TimelineClip& c) { return c->kind == MediaKind::audio; }

// Text clips never block a lane: they may overlap anything.
bool blocksLanes(const TimelineClip& c, bool audio) {
    if (audio) return c->kind == MediaKind::audio;
    return c->kind == MediaKind::video || c->kind == MediaKind::image;
}

bool cutsInside(const TimelineClip& c, double at) {
    return at > c->start + EditorModel::minCutMargin &&
           at < c->start + c->duration - EditorModel::minCutMargin;
}

}  // namespace

int EditorModel::firstFreeTrack(bool audio, int from, double start, double dur) const {
    const int first = std::max(from, 0);
    if (!std::isfinite(start) || !std::isfinite(dur)) return first;
    // One pass collects the lanes the span is blocked on; touching spans don't block.
    QSet<int> blocked;
    for (const TimelineClip& c : clips_) {
        if (c->track < first || !blocksLanes(c, audio)) continue;
        if (start + dur > c->start && start < c->start + c->duration) blocked.insert(c->track);
    }
    int lane = first;
    while (blocked.contains(lane)) ++lane;
    return lane;
}

bool EditorModel::addClip(const QUuid& mediaId, int track, double start) {
    if (!std::isfinite(start)) return false;
    const auto found = std::find_if(media_.cbegin(), media_.cend(),
                                    [&](const MediaItem& m) { return m.id == mediaId; });
    if (found == media_.cend()) return false;
    const MediaItem item = *found;

    const double s = std::max(start, 0.0);
    const double d = std::isfinite(item.duration) && item.duration > 0 ? item.duration
                                                                        : fallbackClipDuration;
    const bool withSound = item.kind == MediaKind::video && item.hasAudio;
    const int wished = std::clamp(track, 0, maxLane);
    const int lane = firstFreeTrack(item.kind == MediaKind::audio, wished, s, d);
    if (lane > maxLane) return false;
    int audioLane = 0;
    if (withSound) {
        audioLane = firstFreeTrack(true, 0, s, d);
        if (audioLane > maxLane) return false;
    }

    Changes changes;
    std::optional<QString> link;
    if (withSound) link = newLinkText();
    const TimelineClip clip = TimelineClip::placed(item, lane, s, d, link);
    appendClips({clip});
    changes.clip(clip->id);
    if (withSound) {
        const TimelineClip sound =
            TimelineClip::linkedAudio(item, audioLane, s, d, item.waveform, *link);
        appendClips({sound});
        changes.clip(sound->id);
    }
    setSelectedIn(changes, clip->id);
    publish(changes);

    if (item.kind == MediaKind::video) {
        ensureLinkedAudio(clip->id, item.id, item.url, item.name, s, d);
    } else if (item.kind == MediaKind::audio) {
        analysis_->ensureWaveform(*this, item.id, item.url, d);
    }
    return true;
}

void EditorModel::addText(double at) {
    if (!std::isfinite(at)) return;
    Changes changes;
    pushUndo(changes);
    const TimelineClip clip = TimelineClip::newText(std::max(at, 0.0));
    appendClips({clip});
    changes.clip(clip->id);
    setSelectedIn(changes, clip->id);
    publish(changes);
}

int EditorModel::splitGroups(const QList<qsizetype>& seeds, double at, Changes& changes) {
    // The members of every seed's link group, found in one pass over the clips.
    QHash<QString, QList<qsizetype>> byLink;
    for (qsizetype seed : seeds) {
        const TimelineClip& c = std::as_const(clips_)[seed];
        if (c->linkId) byLink.insert(*c->linkId, {});
    }
    if (!byLink.isEmpty()) {
        for (qsizetype i = 0; i < clips_.size(); ++i) {
            const TimelineClip& c = std::as_const(clips_)[i];
            if (!c->linkId) continue;
            const auto group = byLink.find(*c->linkId);
            if (group != byLink.end()) group->append(i);
        }
    }

    QList<TimelineClip> rightPieces;
    for (qsizetype seed : seeds) {
        const TimelineClip& first = std::as_const(clips_)[seed];
        const std::optional<QString> link = first->linkId;
        const QList<qsizetype> group = link ? std::as_const(byLink).value(*link) : QList<qsizetype>{seed};
        const std::optional<QString> rightLink = link ? std::optional(newLinkText()) : std::nullopt;

        for (qsizetype i : group) {
            const TimelineClip before = std::as_const(clips_)[i];
            if (!cutsInside(before, at)) continue;
            const double k = at - before->start;
            const double d = before->duration;
            const double v = effectiveSpeed(before);

            // The pieces share the clip's stretch of media, so together they play what
            // the clip played: a reversed clip's left piece plays the stretch's end.
            TimelineClip right = before;
            TimelineClipFields& r = right.edit();
            r.id = QUuid::createUuid();
            r.start = at;
            r.duration = d - k;
            r.fadeIn = 0;
            r.thumbs = ThumbStrip();
            if (rightLink) r.linkId = rightLink;
            if (!before->reverse) r.sourceIn = before->sourceIn + k * v;

            TimelineClipFields& l = clips_[i].edit();
            l.duration = k;
            l.fadeOut = 0;
            if (before->reverse) l.sourceIn = before->sourceIn + (d - k) * v;

            extents_.replaced(before, std::as_const(clips_)[i]);
            changes.clip(before->id);
            changes.clip(right->id);
            rightPieces.append(std::move(right));
        }
    }
    appendClips(rightPieces);
    return static_cast<int>(rightPieces.size());
}

void EditorModel::split(const TimelineClip& clip, double at) {
    if (!std::isfinite(at)) return;
    // The caller's clip may be an older copy: its group is found in the clips the
    // model holds now, and each member is cut as it is now.
    qsizetype seed = -1;
    if (clip->linkId) {
        for (qsizetype i = 0; i < clips_.size() && seed < 0; ++i) {
            if (std::as_const(clips_)[i]->linkId == clip->linkId) seed = i;
        }
    } else {
        seed = clipPlace(clip->id);
    }
    if (seed < 0) return;
    Changes changes;
    if (splitGroups({seed}, at, changes) == 0) return;
    setSelectedIn(changes, std::nullopt);
    publish(changes);
    analysis_->rederiveVisuals(*this);
}

void EditorModel::splitAtPlayhead(double at) {
    if (!std::isfinite(at)) return;
    Changes changes;
    pushUndo(changes);

    QSet<QString> handledLinks;
    QList<qsizetype> seeds;
    for (qsizetype i = 0; i < clips_.size(); ++i) {
        const TimelineClip& c = std::as_const(clips_)[i];
        if (!cutsInside(c, at)) continue;
        if (c->linkId) {
            if (handledLinks.contains(*c->linkId)) continue;
            handledLinks.insert(*c->linkId);
        }
        seeds.append(i);
    }
    const bool cut = splitGroups(seeds, at, changes) > 0;
    if (cut) setSelectedIn(changes, std::nullopt);
    publish(changes);
    if (cut) analysis_->rederiveVisuals(*this);
}

void EditorModel::deleteSelected() {
    const OrderedIdSet doomed = selectionWithLinks();
    if (doomed.isEmpty()) return;
    Changes changes;
    pushUndo(changes);
    QList<TimelineClip> kept;
    kept.reserve(clips_.size());
    for (const TimelineClip& c : std::as_const(clips_)) {
        if (doomed.contains(c->id)) {
            changes.clip(c->id);
        } else {
            kept.append(c);
        }
    }
    replaceClips(std::move(kept));
    clearSelection(changes);
    publish(changes);
}

namespace {

// A stretch of one lane left empty by removed clips.
struct Gap {
    double start = 0;
    double end = 0;
};

struct LaneKey {
    bool audio = false;
    int track = 0;
    friend bool operator==(const LaneKey&, const LaneKey&) = default;
};

size_t qHash(const LaneKey& key, size_t seed = 0) { return ::qHash(key.track, seed) ^ (key.audio ? 0x9e37u : 0u); }

// The gaps of one lane, latest first, with running sums of their lengths so that a
// clip behind many gaps moves in one step.
struct LaneGaps {
    std::vector<Gap> gaps;       // latest first, disjoint
    std::vector<double> behind;  // behind[j]: total length of gaps j and earlier
    bool allAtOrAfterZero = true;

    void prepare(std::vector<Gap> spans) {
        // Overlapping removals leave one gap: merge them so the lane closes it once.
        std::stable_sort(spans.begin(), spans.end(),
                         [](const Gap& a, const Gap& b) { return a.start < b.start; });
        std::vector<Gap> merged;
        for (const Gap& g : spans) {
            if (!merged.empty() && g.start < merged.back().end) {
                merged.back().end = std::max(merged.back().end, g.end);
            } else {
                merged.push_back(g);
            }
        }
        gaps.assign(merged.rbegin(), merged.rend());
        behind.assign(gaps.size(), 0);
        double sum = 0;
        for (std::size_t j = gaps.size(); j-- > 0;) {
            sum += gaps[j].end - gaps[j].start;
            behind[j] = sum;
            if (gaps[j].start < 0) allAtOrAfterZero = false;
        }
    }

    // First gap, from index j on, that starts at or before s.
    std::size_t firstAtOrBefore(double s, std::size_t j) const {
        const auto it = std::partition_point(gaps.begin() + static_cast<std::ptrdiff_t>(j), gaps.end(),
                                             [&](const Gap& g) { return g.start > s; });
        return static_cast<std::size_t>(it - gaps.begin());
    }

    // Where a clip starting at s lands when the gaps are closed latest first, each
    // moving every clip at or after its start earlier by its length, never below 0.
    double close(double s) const {
        std::size_t j = firstAtOrBefore(s, 0);
        while (j < gaps.size()) {
            const Gap& g = gaps[j];
            if (allAtOrAfterZero && s >= g.end) {
                // Past this gap's end the clip stays past every earlier gap's end too,
                // so all of them apply.
                return std::max(0.0, s - behind[j]);
            }
            s = std::max(0.0, s - (g.end - g.start));
            j = firstAtOrBefore(s, j + 1);
        }
        return s;
    }
};

}  // namespace

void EditorModel::rippleDelete() {
    const OrderedIdSet doomed = selectionWithLinks();
    if (doomed.isEmpty()) return;
    Changes changes;
    pushUndo(changes);

    // A removed clip's gap belongs to its own lane family: audio clips on the audio
    // lanes, the rest on the video lanes, numbered independently.
    QHash<LaneKey, std::vector<Gap>> spans;
    QList<TimelineClip> kept;
    kept.reserve(clips_.size());
    for (const TimelineClip& c : std::as_const(clips_)) {
        if (!doomed.contains(c->id)) {
            kept.append(c);
            continue;
        }
        changes.clip(c->id);
        // A length that is not a positive finite number leaves no gap to close.
        if (std::isfinite(c->start) && std::isfinite(c->duration) && c->duration > 0) {
            spans[LaneKey{onAudioLanes(c), c->track}].push_back(Gap{c->start, c->start + c->duration});
        }
    }
    QHash<LaneKey, LaneGaps> lanes;
    for (auto it = spans.begin(); it != spans.end(); ++it) lanes[it.key()].prepare(std::move(it.value()));

    for (qsizetype i = 0; i < kept.size(); ++i) {
        const TimelineClip& c = std::as_const(kept)[i];
        const auto lane = lanes.constFind(LaneKey{onAudioLanes(c), c->track});
        if (lane == lanes.cend()) continue;
        const double moved = lane->close(c->start);
        if (moved != c->start) {
            kept[i].edit().start = moved;
            changes.clip(c->id);
        }
    }
    replaceClips(std::move(kept));
    clearSelection(changes);
    publish(changes);
}

}  // namespace kestrova::editor_model
