/*
 * Paints a built composition from top to bottom: the title, a row of boxes for each track, and a
 * line of text for each instruction. One scale turns seconds into x for boxes and dashed lines
 * alike, so a boundary lines up with the segments it cuts. The artifact writer saves the text
 * first and then the picture, so the text remains even if saving the picture fails.
 */
#include "composition_diagram.hpp"

#include <QDir>
#include <QFile>
#include <QPainter>

#include <algorithm>

namespace kestrova::render::testing {
namespace {

// Time 0 is drawn at this x; the margin to its left holds the track labels.
constexpr int kLeft = 90;
constexpr int kRowH = 36;
constexpr int kWidth = 1100;

// A segment without a source is grey. The others take the five colours in turn by position, so
// neighbouring boxes differ and the sixth has the first colour again.
QColor segmentColour(const Segment& s, std::size_t index) {
    if (!s.source) return QColor(60, 60, 60);
    static const QColor palette[] = {QColor(70, 130, 200), QColor(220, 140, 60), QColor(90, 170, 110),
                                     QColor(170, 90, 170), QColor(200, 80, 80)};
    return palette[index % 5];
}

}  // namespace

QImage compositionDiagram(const BuiltComposition& built, const std::string& title) {
    // Stands in when there is no composition. It is a named local because `comp` may refer to it
    // until the function ends.
    const Composition empty;
    const Composition& comp = built.composition ? *built.composition : empty;
    const VideoComposition* video = built.look ? built.look->video.get() : nullptr;
    const int instructionLines = video ? static_cast<int>(video->instructions.size()) : 0;
    const int top = 40;
    const int tracksH = static_cast<int>(comp.tracks.size()) * kRowH;
    // Two tracks and three instructions give 40 + 72 + 40 + 54 + 20 = 226. With neither, the sum
    // is 100 and the image is made 120 high.
    const int height = top + tracksH + 40 + instructionLines * 18 + 20;
    QImage image(kWidth, std::max(height, 120), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(24, 24, 28));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::white);
    p.drawText(10, 22, QString::fromStdString(title));

    // The lower limit keeps the division below from dividing by zero for an empty composition. A
    // duration of 10 s gives 990 / 10 = 99 pixels a second, so 2.5 s lands at 90 + 247 = 337.
    const double duration = std::max(comp.duration.seconds(), 0.001);
    const double scale = (kWidth - kLeft - 20) / duration;
    auto xOf = [&](double s) { return kLeft + static_cast<int>(s * scale); };

    for (std::size_t r = 0; r < comp.tracks.size(); ++r) {
        const Track& t = comp.tracks[r];
        const int y = top + static_cast<int>(r) * kRowH;
        p.setPen(Qt::white);
        p.drawText(8, y + 22, QString("%1 %2").arg(t.id).arg(t.type == MediaType::video ? "video" : "audio"));
        for (std::size_t i = 0; i < t.segments.size(); ++i) {
            const Segment& s = t.segments[i];
            // The width is the difference of two rounded edges, so touching segments meet without
            // a gap. A very short segment still gets one pixel.
            const QRect box(xOf(s.target.start.seconds()), y + 4,
                            std::max(1, xOf(s.target.end().seconds()) - xOf(s.target.start.seconds())), kRowH - 8);
            p.fillRect(box, segmentColour(s, i));
            p.setPen(QColor(230, 230, 230));
            p.drawRect(box);
            if (s.source) {
                const QString name = QString::fromStdString(s.source->path).section('/', -1);
                p.drawText(box.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, name);
            }
        }
    }
    if (video) {
        p.setPen(QPen(QColor(250, 220, 80), 1, Qt::DashLine));
        // Just the starts are drawn, and the line after the loop closes the last instruction at
        // the composition's end.
        for (const CompInstruction& in : video->instructions) {
            p.drawLine(xOf(in.start), top - 6, xOf(in.start), top + tracksH + 6);
        }
        p.drawLine(xOf(duration), top - 6, xOf(duration), top + tracksH + 6);
        p.setPen(Qt::white);
        int y = top + tracksH + 30;
        for (const CompInstruction& in : video->instructions) {
            QString line = QString("[%1, %2) bottom to top:").arg(in.start).arg(in.end);
            for (const CompClip& c : in.clips) {
                line += QString(" %1(track %2, lane %3)").arg(c.clip->name).arg(c.trackID).arg(c.lane);
            }
            if (in.clips.empty()) line += " background";
            p.drawText(10, y, line);
            // The step of 18 must match the 18 per instruction in the image height, or the last
            // lines would fall outside.
            y += 18;
        }
    }
    // The painter is ended before the image is returned, so that it is no longer active on it.
    p.end();
    return image;
}

bool writeCompositionArtifacts(const BuiltComposition& built, const std::string& artifactsDir,
                               const std::string& name) {
    const QString dir = QString::fromStdString(artifactsDir) + "/composition";
    // mkpath also succeeds when the folder already exists, so repeated runs write into the same
    // one.
    if (!QDir().mkpath(dir)) return false;
    const QString base = dir + "/" + QString::fromStdString(name);
    QFile text(base + ".txt");
    if (!text.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const std::string described = describe(built);
    text.write(described.data(), static_cast<qint64>(described.size()));
    text.close();
    return compositionDiagram(built, name).save(base + ".png");
}

}  // namespace kestrova::render::testing
