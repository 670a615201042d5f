#pragma once
// The reversed copies of one editor session: which exist (reverseCache), which are
// being rendered for the preview (reverseRendering, read by the inspectors), and which
// failed for the source file as it stands (reverseFailed). Preview renders run on the
// render pool and end on the main thread with one preview rebuild; export renders run
// inline on the build's thread, joining a render of the same key under way.
//
// Lives on the main thread, as a child of its session. Destroying it cancels every
// render (they stop between frames) and drops their results; the private folder goes
// once nothing holds it.
#include "render/derived/render_folder.hpp"
#include "render/derived/reverse_render.hpp"

#include "editor_model/media_item.hpp"
#include "editor_model/timeline_clip.hpp"
#include "ve_core/expected.hpp"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::render {

// Where reversed renders run: two threads, apart from the media pool, so a long
// render never holds up thumbnails.
QThreadPool& renderPool();

struct ReverseRendersOptions {
    std::int64_t budgetBytes = 256LL * 1024 * 1024;
    std::string folderRoot;                       // empty: TMPDIR, else /tmp
    std::function<void(const std::string& key)> onRenderStarted;  // a hook for tests
    // What writes one copy, on a render thread; empty: `renderReversedFile`. Tests put
    // a renderer here whose renders they hold open and end when they choose.
    std::function<ve_core::expected<std::optional<std::string>, ReverseRenderError>(
        const std::string& sourcePath, double sourceIn, double consumed, const std::string& target,
        const ReverseRenderOptions& options)>
        renderFile;
};

class ReverseRenders : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList reverseRendering READ reverseRendering NOTIFY reverseRenderingChanged)
    Q_PROPERTY(QStringList reverseFailed READ reverseFailed NOTIFY reverseFailedChanged)

public:
    // `rebuildPreview` runs on the main thread after each successful preview render.
    ReverseRenders(std::function<void()> rebuildPreview, ReverseRendersOptions options = {},
                   QObject* parent = nullptr);
    ~ReverseRenders() override;

    // Made as a child of `session` (the editor session), rebuilding its preview
    // through a guarded pointer. A template, so this library needs no session.
    template <class Session>
    static ReverseRenders* attach(Session& session, ReverseRendersOptions options = {}) {
        QPointer<Session> guarded(&session);
        return new ReverseRenders(
            [guarded] {
                if (guarded) guarded->rebuildPreview();
            },
            std::move(options), &session);
    }

    // Main thread. Starts the background render of the clip's key unless one is under
    // way, it is cached, or it failed for the source file as it stands.
    void startReverseRender(const editor_model::TimelineClipFields& clip, const editor_model::MediaItem& item);

    // Any thread. The cached copy of the key, if any.
    std::optional<RenderedFile> cached(const std::string& key) const;

    // Any thread but the main one: the copy for export, cached, joined or rendered
    // here (a failed key is tried twice). The error text is shown as the export's
    // failure.
    ve_core::expected<RenderedFile, std::string> renderForExport(const editor_model::TimelineClipFields& clip,
                                                                 const editor_model::MediaItem& item);

    // Any thread: whether a preview build should leave the key alone for now (a
    // render under way, or a failure of the source as it stands).
    bool isRendering(const std::string& key) const;
    bool hasFailed(const std::string& key, const std::string& sourcePath) const;

    // A handle that keeps the render folder (and every copy in it) until released:
    // an export holds one while it reads the copies. None before the first render.
    std::shared_ptr<const RenderFolder> folderHandle() const;

    QStringList reverseRendering() const { return rendering_; }
    QStringList reverseFailed() const;
    Q_INVOKABLE bool isKeyRendering(const QString& key) const { return rendering_.contains(key); }
    Q_INVOKABLE QString keyFor(const QString& mediaId, double sourceIn, double duration, double speed) const;

    // The shared state build workers hold: it outlives the object while a build or
    // render still uses it, and answers as a closed session once the object is gone.
    struct State;
    std::shared_ptr<State> state() const { return state_; }
    static std::optional<RenderedFile> cachedIn(State& state, const std::string& key);
    static bool failedIn(State& state, const std::string& key, const std::string& sourcePath);
    static ve_core::expected<RenderedFile, std::string> renderForExportIn(
        const std::shared_ptr<State>& state, const editor_model::TimelineClipFields& clip,
        const editor_model::MediaItem& item);
    // Main thread: startReverseRender on the object owning `state`, if it still lives.
    static void startIn(State& state, const editor_model::TimelineClipFields& clip, const editor_model::MediaItem& item);

signals:
    void reverseRenderingChanged();
    void reverseFailedChanged();
    void reverseCacheChanged();

private:
    void finishPreview(const std::string& key, bool ok);

    std::shared_ptr<State> state_;
    std::function<void()> rebuild_;
    QStringList rendering_;
};

}  // namespace kestrova::render
