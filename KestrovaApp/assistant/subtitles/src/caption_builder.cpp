/*
 * Turns transcribed words into caption clips on the timeline. Words are filtered to the source
 * range that the clip plays, sorted by start and gathered into groups; each group becomes one
 * caption, its source times mapped to timeline times through the clip's speed and direction.
 */
#include "assistant/subtitles/caption_builder.hpp"

#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace kestrova::assistant {

using editor_model::MediaKind;
using editor_model::TimelineClip;
using ve_ffi::FfiTranscriptWord;

namespace {

// A clip's rate through its media: 1 when the speed says nothing usable.
double rateOf(double speed) {
    const double k = std::fabs(speed);
    return std::isfinite(k) && k > 0 ? k : 1.0;
}

bool closesSentence(const std::string& text) {
    return !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!');
}

}  // namespace

CaptionPlacement CaptionPlacement::of(const TimelineClip& clip, int track) {
    return CaptionPlacement{clip->start, clip->sourceIn, clip->duration, clip->speed, clip->reverse, track};
}

// The arguments go by position, so they must follow the constructor's order. Two new UUIDs are
// made per call, so captions do not share them.
TimelineClip captionClip(const QString& text, int track, double start, double duration) {
    return TimelineClip(QUuid::createUuid(), QUuid::createUuid(), text, MediaKind::text, track, start, duration, 0,
                        editor_model::ThumbStrip(), 0, editor_model::Waveform(), std::nullopt, 0, 0, 0, text, 42, 0.5,
                        0.85, QStringLiteral("#FFFFFF"), std::nullopt, true, 1, 1, 0, 0, 0, QString(), false, 0, 1,
                        1, 0, 0, 0, 0, 0, 0, 0, QStringLiteral("center"), std::nullopt, 0, true, 1, false, 0,
                        QStringLiteral("none"), 0, QStringLiteral("none"), 0);
}

QList<TimelineClip> buildCaptionClips(const std::vector<FfiTranscriptWord>& words, const CaptionPlacement& p) {
    QList<TimelineClip> out;
    if (!std::isfinite(p.clipStart) || !std::isfinite(p.sourceIn) || !std::isfinite(p.duration) || p.duration <= 0) {
        return out;
    }
    const double k = rateOf(p.speed);
    // A negative speed and `reverse` do not cancel out; either or both mean backwards.
    const bool backwards = p.reverse || (std::isfinite(p.speed) && p.speed < 0);
    // With sourceIn 10, duration 4 and speed 2, the clip plays source seconds 10 to 18.
    const double sourceOut = p.sourceIn + p.duration * k;
    const double clipEnd = p.clipStart + p.duration;

    std::vector<const FfiTranscriptWord*> kept;
    kept.reserve(words.size());
    for (const FfiTranscriptWord& w : words) {
        if (!std::isfinite(w.start) || !std::isfinite(w.end) || w.end < w.start) continue;
        // The end is exclusive, so a word starting exactly at a cut goes to one of two adjoining
        // clips, not both.
        if (w.start < p.sourceIn || w.start >= sourceOut) continue;
        kept.push_back(&w);
    }
    // Stable, so words with equal starts keep the order they came in.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const FfiTranscriptWord* a, const FfiTranscriptWord* b) { return a->start < b->start; });

    std::vector<const FfiTranscriptWord*> group;
    auto close = [&] {
        if (group.empty()) return;
        const double first = group.front()->start;
        const double last = group.back()->end;
        double start = 0;
        double end = 0;
        if (backwards) {
            // Played backwards, the last word spoken is heard first.
            start = p.clipStart + (sourceOut - last) / k;
            // In the range 10 to 18 at speed 2, a word from 14 to 15 is heard from 1.5 to 2 s into
            // the clip; forwards it would be 2 to 2.5 s.
            end = p.clipStart + (sourceOut - first) / k;
        } else {
            start = p.clipStart + (first - p.sourceIn) / k;
            end = p.clipStart + (last - p.sourceIn) / k;
        }
        // A last word may end beyond the source range, which in a backwards clip would put the
        // start before the clip.
        start = std::max({start, p.clipStart, 0.0});
        end = std::min(end, clipEnd);
        const double duration = std::max(end - start, captionMinDuration);
        QStringList texts;
        texts.reserve(static_cast<qsizetype>(group.size()));
        // Words stay in spoken order, for backwards clips too.
        for (const FfiTranscriptWord* w : group) texts.append(QString::fromStdString(w->text));
        out.append(captionClip(texts.join(QLatin1Char(' ')), p.track, start, duration));
        group.clear();
    };
    for (const FfiTranscriptWord* w : kept) {
        group.push_back(w);
        // Tested after the word has joined, so the word that reaches a limit is still part of the
        // group.
        if (closesSentence(w->text) || static_cast<int>(group.size()) >= captionMaxWords ||
            group.back()->end - group.front()->start >= captionMaxSpan) {
            close();
        }
    }
    // Emits the words left after the last closed group; with none left it does nothing.
    close();
    return out;
}

}  // namespace kestrova::assistant
