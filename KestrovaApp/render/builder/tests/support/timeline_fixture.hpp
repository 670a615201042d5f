/*
 * Assembles small timelines in memory and runs the composition builder on them with fakes in place
 * of its services. A test adds media, which also enters the item's path into the probe's table,
 * then places clips of it or text, and calls `build`, which hands the snapshot and the three fakes
 * to buildComposition. The fakes are held by shared pointer, so a test sets their answers before a
 * build and can read the probe's counters after it.
 */
#pragma once
// Timelines for build tests: media items at made-up paths, a probe answering from a
// table, and derived media and caption painters that answer as told.
#include "render/builder/build_services.hpp"
#include "render/builder/composition_builder.hpp"

#include <QCoreApplication>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace kestrova::render::testing {

using editor_model::MediaItem;
using editor_model::MediaKind;
using editor_model::TimelineClip;

// The composition a build made; a failed build fails the test.
inline const BuiltComposition& built(const BuildResult& r) {
    EXPECT_TRUE(r.has_value());
    EXPECT_NE(r->get(), nullptr);
    return **r;
}

class FakeProbe final : public SourceProbe {
public:
    ProbeInfo probe(const std::string& path) override {
        // Held over both the counters and the lookup, so probes may run on several threads at
        // once. `Timeline::media` fills the table without this lock, so add media before a build
        // starts.
        std::lock_guard lock(mutex);
        ++calls;
        // The main thread here is the one the application object lives in; with no application
        // object, only `calls` goes up.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++mainThreadCalls;
        }
        auto it = table.find(path);
        return it == table.end() ? ProbeInfo{} : it->second;
    }

    std::mutex mutex;
    std::map<std::string, ProbeInfo> table;
    int calls = 0;
    int mainThreadCalls = 0;
};

class FakeDerived final : public DerivedMedia {
public:
    std::optional<Source> imageSource(const TimelineClip&, const MediaItem& item, int w, int h, bool) override {
        if (!stills) return std::nullopt;
        return Source::still(item.url.toLocalFile().toStdString(), w, h);
    }
    // `failure` wins over `reversedPath`. With both empty the call succeeds but holds no source,
    // which is a different answer from an error.
    ve_core::expected<std::optional<Source>, DerivedMediaError> reversedSource(const TimelineClip&, const MediaItem&,
                                                                               bool) override {
        if (!failure.empty()) return ve_core::unexpected(DerivedMediaError{DerivedMediaErrorKind::RenderFailed, failure});
        if (reversedPath.empty()) return std::optional<Source>{};
        return std::optional<Source>{Source::file(reversedPath)};
    }

    bool stills = false;
    std::string reversedPath;
    std::string failure;
};

class FakePainter final : public TextPainter {
public:
    // The requested size is ignored. The point's x carries the clip's posX, cut to a whole number:
    // posX 0.5 gives (50, 7).
    std::optional<TextPicture> paint(const TimelineClip& clip, int, int) override {
        QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
        // A QImage made from a size starts with undefined pixels, so the fill keeps the picture
        // the same on each run.
        image.fill(Qt::transparent);
        return TextPicture{image, QPoint(static_cast<int>(clip->posX * 100), 7)};
    }
};

// A timeline under construction.
struct Timeline {
    ModelSnapshot snap;
    // Copying a Timeline copies these pointers, so both copies share the fakes and their counters.
    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
    std::shared_ptr<FakeDerived> derived = std::make_shared<FakeDerived>();
    std::shared_ptr<FakePainter> painter = std::make_shared<FakePainter>();

    // A media item at /media/<name> that the probe knows.
    MediaItem& media(const std::string& name, MediaKind kind, ProbeInfo info) {
        MediaItem item;
        item.id = QUuid::createUuid();
        item.url = QUrl::fromLocalFile(QString::fromStdString("/media/" + name));
        item.name = QString::fromStdString(name);
        item.kind = kind;
        item.duration = info.duration;
        // The key must match the local path of the item's URL. Reusing a name replaces the probe's
        // answer for both items, while the earlier item keeps its own duration.
        probe->table["/media/" + name] = info;
        snap.media.append(item);
        // A later append may move the list's items, so finish with this reference before adding
        // more media.
        return snap.media.last();
    }
    MediaItem& video(const std::string& name, double seconds) {
        return media(name, MediaKind::video, ProbeInfo{1, 1, seconds});
    }
    MediaItem& sound(const std::string& name, double seconds) {
        return media(name, MediaKind::audio, ProbeInfo{0, 1, seconds});
    }

    // A clip of `item` named `name`; edit its fields through the returned reference.
    editor_model::TimelineClipFields& clip(const MediaItem& item, const std::string& name, double start,
                                           double duration, int lane = 0) {
        TimelineClip c = TimelineClip::placed(item, lane, start, duration, std::nullopt);
        c.edit().name = QString::fromStdString(name);
        snap.clips.append(c);
        return snap.clips.last().edit();
    }
    editor_model::TimelineClipFields& text(double start, double duration) {
        snap.clips.append(TimelineClip::newText(start));
        auto& f = snap.clips.last().edit();
        f.duration = duration;
        return f;
    }

    BuildServices services() const { return BuildServices{probe, derived, painter}; }
    BuildResult build(bool forExport = false) const {
        return buildComposition(snap, BuildOptions{forExport}, services());
    }
};

}  // namespace kestrova::render::testing
