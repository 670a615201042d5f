/*
 * Prints clips and media items as lists of text lines and supplies predictable ids, so tests can
 * compare whole records at once. A test hands countingIds to a planner, then passes the resulting
 * records to fieldsOf, where idText turns the counted ids back into short numbers. The order of
 * the lines is part of the contract, since tests build their expected lists in the same order and
 * pick some lines by index.
 */
#pragma once
// Whole records as lines of "field=value", so one comparison shows every field that
// differs. Ids made by countingIds() read "#1", "#2", ...
#include "editor_model/media_item.hpp"
#include "editor_model/timeline_clip.hpp"

#include <QString>
#include <QUuid>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova::demos::testing {

// The number is written in decimal and padded with zeros to the 12 digits of the last UUID group;
// decimal digits are valid hex, so the text parses.
inline QUuid countedId(int n) { return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'))); }

// 1, 2, 3, ... in the order asked.
inline auto countingIds() {
    // The counter lives inside the returned callable: each call of countingIds starts again at 1,
    // and a copy of the callable counts on by itself.
    return [n = 0]() mutable { return countedId(++n); };
}

// Finds the number by building the candidates 1 to 999 and comparing. An id outside that range,
// such as a random one, is printed in full.
inline std::string idText(const QUuid& id) {
    for (int n = 1; n < 1000; ++n) {
        if (countedId(n) == id) return fmt::format("#{}", n);
    }
    return id.toString(QUuid::WithoutBraces).toStdString();
}

// The quotes make an empty text and surrounding spaces visible in a failure.
inline std::string text(const QString& s) { return fmt::format("\"{}\"", s.toStdString()); }
// An absent text prints as none without quotes, so it differs both from an empty text and from the
// word itself in quotes.
inline std::string text(const std::optional<QString>& s) { return s ? text(*s) : std::string("none"); }

// Thumbnails and waveform appear only as counts, so two clips with different pictures but equally
// many print alike. A field added to the record is compared only once it has a line here and in
// the expected lists.
inline std::vector<std::string> fieldsOf(const editor_model::TimelineClip& clip) {
    const auto& c = *clip;
    return {
        "id=" + idText(c.id),
        "mediaId=" + idText(c.mediaId),
        "name=" + text(c.name),
        "kind=" + editor_model::rawValue(c.kind).toStdString(),
        fmt::format("track={}", c.track),
        fmt::format("start={}", c.start),
        fmt::format("duration={}", c.duration),
        fmt::format("sourceIn={}", c.sourceIn),
        fmt::format("thumbs={}", c.thumbs.size()),
        fmt::format("thumbStride={}", c.thumbStride),
        fmt::format("waveform={}", c.waveform.size()),
        "linkId=" + text(c.linkId),
        fmt::format("volumeDb={}", c.volumeDb),
        fmt::format("fadeIn={}", c.fadeIn),
        fmt::format("fadeOut={}", c.fadeOut),
        "text=" + text(c.text),
        fmt::format("fontSize={}", c.fontSize),
        fmt::format("posX={}", c.posX),
        fmt::format("posY={}", c.posY),
        "color=" + text(c.color),
        "bgColor=" + text(c.bgColor),
        fmt::format("bold={}", c.bold),
        fmt::format("opacity={}", c.opacity),
        fmt::format("scale={}", c.scale),
        fmt::format("tPosX={}", c.tPosX),
        fmt::format("tPosY={}", c.tPosY),
        fmt::format("rotation={}", c.rotation),
        "font=" + text(c.font),
        fmt::format("italic={}", c.italic),
        fmt::format("brightness={}", c.brightness),
        fmt::format("contrast={}", c.contrast),
        fmt::format("saturation={}", c.saturation),
        fmt::format("blur={}", c.blur),
        fmt::format("hue={}", c.hue),
        fmt::format("grayscale={}", c.grayscale),
        fmt::format("cropLeft={}", c.cropLeft),
        fmt::format("cropRight={}", c.cropRight),
        fmt::format("cropTop={}", c.cropTop),
        fmt::format("cropBottom={}", c.cropBottom),
        "align=" + text(c.align),
        "strokeColor=" + text(c.strokeColor),
        fmt::format("strokeWidth={}", c.strokeWidth),
        fmt::format("shadow={}", c.shadow),
        fmt::format("speed={}", c.speed),
        fmt::format("reverse={}", c.reverse),
        fmt::format("pan={}", c.pan),
        "transInKind=" + text(c.transInKind),
        fmt::format("transInDur={}", c.transInDur),
        "transOutKind=" + text(c.transOutKind),
        fmt::format("transOutDur={}", c.transOutDur),
    };
}

// The name is the third line, which a plan test reads by its index 2.
inline std::vector<std::string> fieldsOf(const editor_model::MediaItem& m) {
    return {
        "id=" + idText(m.id),
        "url=" + m.url.toString().toStdString(),
        "name=" + text(m.name),
        "kind=" + editor_model::rawValue(m.kind).toStdString(),
        fmt::format("duration={}", m.duration),
        fmt::format("hasAudio={}", m.hasAudio),
        fmt::format("thumbs={}", m.thumbs.size()),
        fmt::format("thumbStride={}", m.thumbStride),
        fmt::format("waveform={}", m.waveform.size()),
    };
}

}  // namespace kestrova::demos::testing
