/*
 * Takes a demo from a repository to rendered scenes: begin lists files, planWithSelection asks the
 * engine for a storyboard, startGeneration requests one mock per scene, and the renderer turns the
 * mocks into the result handed to onComplete. Each asynchronous step remembers the operation id it
 * started under and compares it with activeOperation_ when the answer arrives, so a replaced or
 * discarded demo can't alter the current one. Mocks collect in synthCache_ by scene id, which lets
 * a retry request just the missing ones. State changes go through setters that signal only when a
 * value differs.
 */
#include "demos/director/demo_director_controller.hpp"

#include "demos/director/friendly_demo_error.hpp"
#include "demos/director/pooled_demo_engine.hpp"
#include "demos/render/demo_scene_renderer.hpp"

#include "ve_core/log.hpp"

#include <QPointer>

#include <algorithm>
#include <deque>
#include <limits>
#include <set>

namespace kestrova::demos {

namespace {

// At most this many scene requests run at once for one generation.
constexpr int scenesInFlight = 2;

QString describe(const ve_ffi::CallError& error) { return QString::fromStdString(error.description()); }

}  // namespace

// State of one generation run, held by shared_ptr in the callbacks, so it outlives a discard for
// as long as an answer is still due. A new run gets its own object and never shares these counters
// with an old one.
struct DemoDirectorController::Generation {
    QUuid operation;
    std::vector<DemoSceneDraft> snapshot;  // the storyboard as it was when generation began
    std::string provider;
    std::size_t sceneCount = 0;
    std::deque<DemoSceneDraft> pending;  // not yet requested
    int inFlight = 0;
    std::vector<QString> failures;  // friendly texts, in the order they arrived
};

DemoDirectorController::DemoDirectorController(QObject* parent) : DemoDirectorController(nullptr, nullptr, parent) {}

DemoDirectorController::DemoDirectorController(std::unique_ptr<DemoEngine> engine,
                                               std::unique_ptr<SceneRendering> renderer, QObject* parent)
    : QObject(parent),
      engine_(std::move(engine)),
      renderer_(std::move(renderer)),
      scenes_(new DemoSceneListModel(this)),
      files_(new RepoFileListModel(this)) {
    // Null arguments select the real engine and renderer, which is how the plain constructor gets
    // them; tests can pass their own.
    if (!engine_) engine_ = std::make_unique<PooledDemoEngine>(this);
    if (!renderer_) renderer_ = std::make_unique<DemoSceneRenderer>();
    // The sheet edits the lists in place; what depends on them follows.
    connect(scenes_, &DemoSceneListModel::changed, this, [this] {
        emit scenesChanged();
        refreshDerived();
    });
    connect(files_, &RepoFileListModel::changed, this, [this] {
        emit filesChanged();
        refreshDerived();
    });
}

// The renderer goes before the engine: a render in progress stops without publishing.
DemoDirectorController::~DemoDirectorController() {
    renderer_.reset();
    engine_.reset();
}

void DemoDirectorController::setEngine(std::unique_ptr<DemoEngine> engine) {
    if (engine) engine_ = std::move(engine);
}

void DemoDirectorController::setRenderer(std::unique_ptr<SceneRendering> renderer) {
    if (renderer) renderer_ = std::move(renderer);
}

void DemoDirectorController::setProvider(DemoProvider provider) {
    if (provider_ == provider) return;
    provider_ = provider;
    emit providerChanged();
}

void DemoDirectorController::setProviderRaw(const QString& raw) {
    // An unknown name leaves the current provider as it is.
    if (const auto p = DemoProvider::fromRaw(raw)) setProvider(*p);
}

QVariantList DemoDirectorController::renderedList() const {
    QVariantList list;
    if (!rendered_) return list;
    for (const auto& scene : *rendered_) {
        list.append(QVariantMap{{QStringLiteral("sceneID"), QVariant::fromValue(scene.sceneID)},
                                {QStringLiteral("url"), scene.url},
                                {QStringLiteral("duration"), scene.duration}});
    }
    return list;
}

bool DemoDirectorController::isActive() const {
    // A non-empty file list counts too, so the director stays active while the user is still
    // picking files and no step is running.
    return plan_.has_value() || isPlanning_ || isGenerating_ || isListing_ || !files().empty();
}

double DemoDirectorController::totalDuration() const {
    double total = 0;
    for (const auto& scene : scenes()) total += scene.duration;
    return total;
}

void DemoDirectorController::begin(const QUrl& repo, const QList<QUrl>& references, const QString& provider,
                                   const QString& request) {
    // A provider name that can't be parsed falls back to the one already chosen.
    begin(repo, references, DemoProvider::fromRaw(provider).value_or(provider_), request);
}

void DemoDirectorController::begin(const QUrl& repo, const QList<QUrl>& references, DemoProvider provider,
                                   const QString& request) {
    // The engine needs the old plan's id, so this comes before setPlan clears it below.
    if (plan_) discardPlanInEngine(plan_->id);
    // From here on, answers to the previous demo's calls no longer match and are dropped. The id
    // has to change before the new requests start, since they capture it.
    activeOperation_ = QUuid::createUuid();
    const QUuid operation = activeOperation_;
    setProvider(provider);
    repoURL_ = repo;
    referenceURLs_ = references;
    request_ = request;
    // Directly connected slots see the new repository, references and request here, but still the
    // old plan, scenes and files, which are cleared just below.
    emit demoBegun();

    setPlan(std::nullopt);
    scenes_->reset({});
    synthCache_.clear();
    files_->reset({});
    setError(std::nullopt);
    // Work of the abandoned demo never clears its own flags, so the new one starts clear.
    setPlanning(false);
    setGenerating(false);
    setListing(true);
    setProgress(0.05);
    setStatus(QStringLiteral("Reading your product files…"));

    // The QPointer turns null when the controller is destroyed, so a late answer finds nothing to
    // touch. No member is guarded by a lock, so the callbacks rely on running in the controller's
    // thread.
    QPointer<DemoDirectorController> self(this);
    engine_->demo_list_files(repo.toLocalFile().toStdString(), [self, operation](auto result) {
        if (!self || self->activeOperation_ != operation) return;
        // The operation check comes first: a stale listing that cleared this flag would end the
        // listing of the demo that replaced it.
        self->setListing(false);
        if (!result.has_value()) {
            self->setError(friendlyDemoError(describe(result.error())));
            self->setStatus(QStringLiteral("Couldn't read the repository"));
            return;
        }
        std::vector<RepoFileItem> files;
        files.reserve(result->size());
        for (const auto& f : *result) files.push_back(RepoFileItem::fromFfi(f));
        // Taken before the move on the next line, after which the local vector says nothing
        // reliable.
        const bool none = files.empty();
        self->files_->reset(std::move(files));
        if (!none) {
            self->setStatus(QStringLiteral("Pick the screens the demo should show"));
        } else {
            // With no file to offer there is nothing to pick, so planning starts at once with an
            // empty selection.
            self->planWithSelection();
        }
    });
}

QVariantMap DemoDirectorController::planSummary() const {
    QVariantMap out;
    if (!plan_) return out;
    auto text = [](const std::string& s) { return QString::fromStdString(s); };
    auto texts = [&](const std::vector<std::string>& list) {
        QStringList out;
        for (const auto& s : list) out.append(text(s));
        return out;
    };
    const auto& brief = plan_->brief;
    out.insert(QStringLiteral("name"), text(brief.name));
    if (brief.tagline) out.insert(QStringLiteral("tagline"), text(*brief.tagline));
    if (brief.stack) out.insert(QStringLiteral("stack"), text(*brief.stack));
    out.insert(QStringLiteral("features"), texts(brief.features));
    out.insert(QStringLiteral("componentCount"), static_cast<qulonglong>(plan_->component_count));
    out.insert(QStringLiteral("referenceCount"), static_cast<int>(plan_->reference_images.size()));
    out.insert(QStringLiteral("warnings"), texts(plan_->warnings));
    return out;
}

void DemoDirectorController::planWithSelection() {
    // Needs a repository from begin, and ignores a second call while a plan is on its way. It
    // keeps the operation id, so a repeated plan still belongs to the same demo.
    if (!repoURL_ || isPlanning_) return;
    const QUuid operation = activeOperation_;
    std::vector<std::string> selected;
    for (const auto& f : files()) {
        if (f.selected) selected.push_back(f.rel.toStdString());
    }
    std::vector<std::string> references;
    for (const QUrl& url : referenceURLs_) references.push_back(url.toLocalFile().toStdString());

    setPlanning(true);
    setError(std::nullopt);
    setProgress(0.1);
    setStatus(QStringLiteral("Reading your selected files…"));

    QPointer<DemoDirectorController> self(this);
    engine_->demo_plan(repoURL_->toLocalFile().toStdString(), std::move(references), provider_.raw().toStdString(),
                       request_.toStdString(), std::move(selected), [self, operation](auto result) {
                           if (!self) return;
                           // A plan can arrive after its demo was replaced. The planning flag is
                           // left alone here because it may already belong to the newer demo;
                           // begin and discard have cleared the old one.
                           if (self->activeOperation_ != operation) {
                               // Nobody will review it: the engine need not keep it.
                               if (result.has_value()) self->discardPlanInEngine(result->id);
                               return;
                           }
                           self->setPlanning(false);
                           if (!result.has_value()) {
                               const QString description = describe(result.error());
                               ve_core::log::logger("kestrova::demos")
                                   .warn("[DemoDirector] planning failed: {}", description.toStdString());
                               self->setError(friendlyDemoError(description));
                               self->setStatus(QStringLiteral("Planning failed"));
                               return;
                           }
                           std::vector<DemoSceneDraft> drafts;
                           // The drafts are built before the result is moved into plan_, which
                           // empties its scene list.
                           for (const auto& scene : result->scenes) drafts.push_back(DemoSceneDraft::fromFfi(scene));
                           // The plan is set before the scenes, so slots of scenesChanged already
                           // find the matching plan.
                           self->setPlan(std::move(*result));
                           self->scenes_->reset(std::move(drafts));
                           self->setProgress(1.0);
                           self->setStatus(QStringLiteral("Storyboard ready for review"));
                       });
}

void DemoDirectorController::selectAllFiles(bool on) {
    for (int row = 0; row < files_->rowCount(); ++row) files_->setSelected(row, on);
}

void DemoDirectorController::selectSuggestedFiles() {
    for (int row = 0; row < files_->rowCount(); ++row) {
        files_->setSelected(row, files()[static_cast<std::size_t>(row)].suggested);
    }
}

void DemoDirectorController::toggleFile(const QUuid& id) {
    const auto& items = files();
    const auto it = std::find_if(items.begin(), items.end(), [&](const RepoFileItem& f) { return f.id == id; });
    // An id from an earlier listing is no longer found, because each listing makes new ids, and
    // the call then does nothing.
    if (it == items.end()) return;
    files_->setSelected(static_cast<int>(it - items.begin()), !it->selected);
}

void DemoDirectorController::addScene() {
    const auto& items = scenes();
    std::uint32_t id = 1;
    if (!items.empty()) {
        // One above the largest id, whatever gaps there are: scenes 1, 2 and 5 lead to 6, not 3.
        // An empty storyboard starts at 1.
        const std::uint32_t largest =
            std::max_element(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.id < b.id; })->id;
        if (largest < std::numeric_limits<std::uint32_t>::max()) {
            id = largest + 1;
        } else {
            // No wrap to an id already taken: the smallest free one instead.
            std::set<std::uint32_t> taken;
            // For example, with 1, 2 and the largest 32-bit value taken, the loop below passes 1
            // and 2 and stops at 3.
            for (const auto& s : items) taken.insert(s.id);
            while (taken.count(id) != 0) ++id;
        }
    }
    scenes_->append(DemoSceneDraft{id, QStringLiteral("screen"), QStringLiteral("Product feature"),
                                   QStringLiteral("Show what makes it useful"), QString(), QString(),
                                   QStringLiteral("click, reveal"), 6.0});
}

void DemoDirectorController::removeScene(quint32 id) {
    // A storyboard with a single scene is left unchanged, since generation needs at least one.
    if (scenes().size() < 2) return;
    scenes_->removeId(id);
}

void DemoDirectorController::startGeneration(bool resume) {
    // Without a plan there is no id to send with the requests, and a second run would share the
    // cache and progress with the first.
    if (!plan_ || scenes().empty() || isGenerating_) return;
    // A fresh start throws away earlier mocks and requests all scenes again; a resume keeps them.
    if (!resume) synthCache_.clear();
    auto generation = std::make_shared<Generation>();
    generation->operation = activeOperation_;
    setGenerating(true);
    setError(std::nullopt);
    // Later edits in the sheet reach neither the requests nor the drafts given to onComplete, so
    // both describe the same storyboard.
    generation->snapshot = scenes();
    generation->provider = provider_.raw().toStdString();
    generation->sceneCount = generation->snapshot.size();
    const double n = static_cast<double>(std::max<std::size_t>(generation->sceneCount, 1));
    // Designing fills the range from 0.05 to 0.5. A resume with 1 of 4 scenes already cached
    // starts at 0.05 + 0.45 × 1/4 = 0.1625.
    setProgress(0.05 + 0.45 * static_cast<double>(synthCache_.size()) / n);
    setStatus(QStringLiteral("Designing %1 scenes…").arg(generation->sceneCount));

    for (const auto& scene : generation->snapshot) {
        if (synthCache_.count(scene.id) == 0) generation->pending.push_back(scene);
    }
    // Happens on a resume after a failed render: the mocks are all cached, so the run goes
    // straight to rendering.
    if (generation->pending.empty()) return synthesisEnded(generation);
    // Fills the slots once; afterwards each answer starts at most one further request, which keeps
    // the limit without a timer or a queue in the engine.
    for (int i = 0; i < scenesInFlight && !generation->pending.empty(); ++i) launchNextScene(generation);
}

void DemoDirectorController::launchNextScene(const std::shared_ptr<Generation>& generation) {
    // The caller must make sure that pending isn't empty.
    DemoSceneDraft scene = std::move(generation->pending.front());
    generation->pending.pop_front();
    ++generation->inFlight;
    QPointer<DemoDirectorController> self(this);
    const std::uint32_t id = scene.id;
    // plan_ is read without a check: startGeneration has tested it, and begin and discard, which
    // clear it, also change the operation id that sceneAnswered compares before coming back here.
    engine_->demo_synthesize_scene(plan_->id, scene.ffi(), generation->provider,
                                   [self, generation, id](auto result) {
                                       if (self) self->sceneAnswered(generation, id, std::move(result));
                                   });
}

void DemoDirectorController::sceneAnswered(const std::shared_ptr<Generation>& generation, std::uint32_t sceneId,
                                           ve_core::expected<ve_ffi::FfiDemoMock, ve_ffi::CallError> result) {
    // The slot is freed for failures as well as successes, otherwise the count would never reach
    // zero and the run would not end.
    --generation->inFlight;
    // A replaced demo asks for nothing more; answers already on their way are dropped.
    if (generation->operation != activeOperation_) return;
    if (!result.has_value()) {
        // A failed scene doesn't stop the run. The remaining ones are still requested, so a retry
        // has as little as possible left to do.
        generation->failures.push_back(friendlyDemoError(describe(result.error())));
    } else {
        synthCache_[sceneId] = std::move(*result);
    }
    const double n = static_cast<double>(std::max<std::size_t>(generation->sceneCount, 1));
    // Only successes are in the cache, so a failure doesn't move the bar: 3 mocks of 4 scenes give
    // 0.05 + 0.45 × 3/4 = 0.3875.
    setProgress(0.05 + 0.45 * static_cast<double>(synthCache_.size()) / n);
    setStatus(QStringLiteral("Designed %1 of %2 scenes…").arg(synthCache_.size()).arg(generation->sceneCount));
    if (!generation->pending.empty()) return launchNextScene(generation);
    // With nothing pending, another request may still be out. The answer that brings the count to
    // zero, in whatever order they arrive, ends the run.
    if (generation->inFlight == 0) synthesisEnded(generation);
}

void DemoDirectorController::synthesisEnded(const std::shared_ptr<Generation>& generation) {
    if (generation->operation != activeOperation_) return;
    // One missing scene is enough to hold back rendering. The cache stays as it is, so
    // startGeneration(true) asks for just the scenes without a mock. The message quotes only the
    // first failure.
    if (!generation->failures.empty()) {
        const std::size_t f = generation->failures.size();
        setGenerating(false);
        setError(QStringLiteral("%1 of %2 scene%3 couldn't be generated (%4). Tap Retry to finish just the missing ones.")
                     .arg(f)
                     .arg(generation->sceneCount)
                     .arg(f == 1 ? QString() : QStringLiteral("s"))
                     .arg(generation->failures.front()));
        setStatus(QStringLiteral("Generation incomplete"));
        return;
    }
    std::vector<ve_ffi::FfiDemoMock> mocks;
    // Walks the snapshot and not the cache, so the mocks are rendered in storyboard order however
    // the answers came in.
    for (const auto& scene : generation->snapshot) {
        if (const auto it = synthCache_.find(scene.id); it != synthCache_.end()) mocks.push_back(it->second);
    }
    setStatus(QStringLiteral("Rendering scenes locally…"));
    QPointer<DemoDirectorController> self(this);
    const QUuid operation = generation->operation;
    // The renderer gets three callbacks: progress, the end, and a test of whether the work is
    // still wanted, which turns false once the demo is replaced or the controller is gone.
    renderer_->render(
        std::move(mocks),
        [self, operation](int finished, int total) {
            if (!self || self->activeOperation_ != operation) return;
            // Rendering covers 0.5 to 0.98, and 1.0 is left for success: 2 of 4 finished gives 0.5
            // + 0.48 × 2/4 = 0.74. The max keeps a total of zero from dividing by zero.
            self->setProgress(0.5 + 0.48 * finished / std::max(total, 1));
            // Names the scene being worked on, one past the finished count; the min keeps the last
            // report at "4 of 4" instead of "5 of 4".
            self->setStatus(QStringLiteral("Rendering scene %1 of %2…").arg(std::min(finished + 1, total)).arg(total));
        },
        [self, generation](SceneRendering::Result result) {
            if (self) self->renderEnded(generation, std::move(result));
        },
        [self, operation] { return self && self->activeOperation_ == operation; });
}

void DemoDirectorController::renderEnded(const std::shared_ptr<Generation>& generation,
                                         SceneRendering::Result result) {
    // The generating flag belongs to the current demo, so a stale result returns before it is
    // cleared.
    if (generation->operation != activeOperation_) return;
    setGenerating(false);
    if (!result.has_value()) {
        // The mocks survive a failed render, so a resume can render again without asking the
        // engine for them.
        setError(friendlyDemoError(result.error().text()));
        setStatus(QStringLiteral("Rendering failed"));
        return;
    }
    setProgress(1.0);
    setStatus(QStringLiteral("Demo added to the timeline"));
    // Stores a copy, because the result is moved from further down for the callback.
    setRendered(result.value());
    synthCache_.clear();
    // Releases the plan in the engine only. plan_ stays set, so the director still counts as
    // active until discard or the next plan change.
    if (plan_) discardPlanInEngine(plan_->id);
    // The editor may discard the demo from inside: hand it copies.
    const auto complete = onComplete;
    const auto rendered = std::move(result.value());
    if (complete) complete(rendered, generation->snapshot);
}

void DemoDirectorController::discard() {
    // Changed first, so that answers still on their way are already stale while the state is being
    // cleared. The rendered scenes are left in place.
    activeOperation_ = QUuid::createUuid();
    if (plan_) discardPlanInEngine(plan_->id);
    setPlan(std::nullopt);
    scenes_->reset({});
    synthCache_.clear();
    files_->reset({});
    setError(std::nullopt);
    setPlanning(false);
    setGenerating(false);
    setListing(false);
    setProgress(0);
    setStatus(QString());
}

void DemoDirectorController::discardPlanInEngine(const std::string& planId) { engine_->demo_discard(planId); }

void DemoDirectorController::setPlan(std::optional<ve_ffi::FfiDemoPlan> plan) {
    // Equal values return early in this and the following setters, so they can be called freely.
    // Those that isActive depends on also call refreshDerived.
    if (plan_ == plan) return;
    plan_ = std::move(plan);
    emit planChanged();
    refreshDerived();
}

void DemoDirectorController::setPlanning(bool on) {
    if (isPlanning_ == on) return;
    isPlanning_ = on;
    emit isPlanningChanged();
    refreshDerived();
}

void DemoDirectorController::setGenerating(bool on) {
    if (isGenerating_ == on) return;
    isGenerating_ = on;
    emit isGeneratingChanged();
    refreshDerived();
}

void DemoDirectorController::setListing(bool on) {
    if (isListing_ == on) return;
    isListing_ = on;
    emit isListingChanged();
    refreshDerived();
}

void DemoDirectorController::setProgress(double value) {
    if (progress_ == value) return;
    progress_ = value;
    emit progressChanged();
}

void DemoDirectorController::setStatus(const QString& text) {
    if (status_ == text) return;
    status_ = text;
    emit statusChanged();
}

void DemoDirectorController::setError(std::optional<QString> text) {
    if (error_ == text) return;
    error_ = std::move(text);
    emit errorChanged();
}

void DemoDirectorController::setRendered(std::optional<std::vector<DemoRenderedScene>> rendered) {
    if (rendered_ == rendered) return;
    rendered_ = std::move(rendered);
    emit renderedChanged();
}

// Signals the two computed values, active and total length, when they differ from what was last
// announced. Changing a scene's text passes through here without a signal; adding a 6 second scene
// to a 12 second storyboard announces 18.
void DemoDirectorController::refreshDerived() {
    const bool active = isActive();
    if (active != shownActive_) {
        // Remembered before the signal, so a slot that changes the director and lands here again
        // compares with the new value.
        shownActive_ = active;
        emit isActiveChanged();
    }
    const double total = totalDuration();
    if (total != shownTotal_) {
        shownTotal_ = total;
        emit totalDurationChanged();
    }
}

}  // namespace kestrova::demos
