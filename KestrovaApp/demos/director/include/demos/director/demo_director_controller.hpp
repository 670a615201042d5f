#pragma once
// One repository demo from the editor: the repository's UI files, the storyboard
// the user reviews, the scenes synthesised two at a time, their clips recorded and
// handed to the editor. Lives on the main thread. Every long step carries the
// operation it belongs to; a step whose operation was replaced (a new demo, a
// discard) publishes nothing.
#include "demos/director/demo_engine.hpp"
#include "demos/director/demo_provider.hpp"
#include "demos/director/demo_scene_list_model.hpp"
#include "demos/director/repo_file_list_model.hpp"
#include "demos/render/scene_rendering.hpp"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrova::demos {

class DemoDirectorController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString provider READ providerRaw WRITE setProviderRaw NOTIFY providerChanged)
    Q_PROPERTY(bool hasPlan READ hasPlan NOTIFY planChanged)
    Q_PROPERTY(kestrova::demos::DemoSceneListModel* scenes READ sceneModel NOTIFY scenesChanged)
    Q_PROPERTY(bool isPlanning READ isPlanning NOTIFY isPlanningChanged)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY isGeneratingChanged)
    Q_PROPERTY(bool isListing READ isListing NOTIFY isListingChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(QVariantList rendered READ renderedList NOTIFY renderedChanged)
    Q_PROPERTY(kestrova::demos::RepoFileListModel* files READ fileModel NOTIFY filesChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)
    Q_PROPERTY(double totalDuration READ totalDuration NOTIFY totalDurationChanged)
    // What the review shows of the plan: name, tagline and stack (absent when the
    // brief has none), features, componentCount, referenceCount and warnings.
    Q_PROPERTY(QVariantMap planSummary READ planSummary NOTIFY planChanged)
    // What "Try again" begins with: the last demo's repository (empty before any),
    // reference images and request.
    Q_PROPERTY(QUrl repoURL READ repoUrlOrEmpty NOTIFY demoBegun)
    Q_PROPERTY(QList<QUrl> referenceURLs READ referenceURLs NOTIFY demoBegun)
    Q_PROPERTY(QString request READ request NOTIFY demoBegun)

public:
    // Given the rendered scenes and the storyboard they were made from.
    using Completion = std::function<void(const std::vector<DemoRenderedScene>& rendered,
                                          const std::vector<DemoSceneDraft>& scenes)>;

    // Without an engine or a renderer the defaults are used: the engine's own calls
    // on three pool threads, and the off-screen scene recorder.
    explicit DemoDirectorController(QObject* parent = nullptr);
    DemoDirectorController(std::unique_ptr<DemoEngine> engine, std::unique_ptr<SceneRendering> renderer,
                           QObject* parent = nullptr);
    ~DemoDirectorController() override;

    void setEngine(std::unique_ptr<DemoEngine> engine);
    void setRenderer(std::unique_ptr<SceneRendering> renderer);

    DemoProvider provider() const { return provider_; }
    void setProvider(DemoProvider provider);
    QString providerRaw() const { return provider_.raw(); }
    void setProviderRaw(const QString& raw);
    const std::optional<ve_ffi::FfiDemoPlan>& plan() const { return plan_; }
    bool hasPlan() const { return plan_.has_value(); }
    const std::vector<DemoSceneDraft>& scenes() const { return scenes_->items(); }
    DemoSceneListModel* sceneModel() const { return scenes_; }
    bool isPlanning() const { return isPlanning_; }
    bool isGenerating() const { return isGenerating_; }
    bool isListing() const { return isListing_; }
    double progress() const { return progress_; }
    QString status() const { return status_; }
    const std::optional<QString>& error() const { return error_; }
    QString errorText() const { return error_.value_or(QString()); }
    bool hasError() const { return error_.has_value(); }
    const std::optional<std::vector<DemoRenderedScene>>& rendered() const { return rendered_; }
    QVariantList renderedList() const;
    const std::vector<RepoFileItem>& files() const { return files_->items(); }
    RepoFileListModel* fileModel() const { return files_; }
    bool isActive() const;
    double totalDuration() const;

    QVariantMap planSummary() const;
    const std::optional<QUrl>& repoURL() const { return repoURL_; }
    QUrl repoUrlOrEmpty() const { return repoURL_.value_or(QUrl()); }
    const QList<QUrl>& referenceURLs() const { return referenceURLs_; }
    const QString& request() const { return request_; }
    const std::map<std::uint32_t, ve_ffi::FfiDemoMock>& synthCache() const { return synthCache_; }
    QUuid activeOperation() const { return activeOperation_; }

    Completion onComplete;

    void begin(const QUrl& repo, const QList<QUrl>& references, DemoProvider provider, const QString& request);
    // An unknown provider keeps the current one.
    Q_INVOKABLE void begin(const QUrl& repo, const QList<QUrl>& references, const QString& provider,
                           const QString& request);
    Q_INVOKABLE void planWithSelection();
    Q_INVOKABLE void selectAllFiles(bool on);
    Q_INVOKABLE void selectSuggestedFiles();
    Q_INVOKABLE void toggleFile(const QUuid& id);
    Q_INVOKABLE void addScene();
    Q_INVOKABLE void removeScene(quint32 id);
    Q_INVOKABLE void startGeneration(bool resume);
    Q_INVOKABLE void discard();

signals:
    void providerChanged();
    void planChanged();
    void scenesChanged();
    void isPlanningChanged();
    void isGeneratingChanged();
    void isListingChanged();
    void progressChanged();
    void statusChanged();
    void errorChanged();
    void renderedChanged();
    void filesChanged();
    void isActiveChanged();
    void totalDurationChanged();
    void demoBegun();

private:
    struct Generation;

    void launchNextScene(const std::shared_ptr<Generation>& generation);
    void sceneAnswered(const std::shared_ptr<Generation>& generation, std::uint32_t sceneId,
                       ve_core::expected<ve_ffi::FfiDemoMock, ve_ffi::CallError> result);
    void synthesisEnded(const std::shared_ptr<Generation>& generation);
    void renderEnded(const std::shared_ptr<Generation>& generation, SceneRendering::Result result);
    void discardPlanInEngine(const std::string& planId);

    void setPlan(std::optional<ve_ffi::FfiDemoPlan> plan);
    void setPlanning(bool on);
    void setGenerating(bool on);
    void setListing(bool on);
    void setProgress(double value);
    void setStatus(const QString& text);
    void setError(std::optional<QString> text);
    void setRendered(std::optional<std::vector<DemoRenderedScene>> rendered);
    void refreshDerived();

    std::unique_ptr<DemoEngine> engine_;
    std::unique_ptr<SceneRendering> renderer_;

    DemoProvider provider_;
    std::optional<ve_ffi::FfiDemoPlan> plan_;
    DemoSceneListModel* scenes_;
    bool isPlanning_ = false;
    bool isGenerating_ = false;
    bool isListing_ = false;
    double progress_ = 0;
    QString status_;
    std::optional<QString> error_;
    std::optional<std::vector<DemoRenderedScene>> rendered_;
    RepoFileListModel* files_;

    std::optional<QUrl> repoURL_;
    QList<QUrl> referenceURLs_;
    QString request_;
    QUuid activeOperation_ = QUuid::createUuid();
    std::map<std::uint32_t, ve_ffi::FfiDemoMock> synthCache_;

    bool shownActive_ = false;
    double shownTotal_ = 0;
};

}  // namespace kestrova::demos
