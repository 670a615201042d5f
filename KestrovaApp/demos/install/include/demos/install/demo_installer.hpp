#pragma once
// Puts finished demos on the timeline of the open project: ordinary media items and
// clips added in one undo step after everything already there, the project saved,
// the preview rebuilt and the assistant told. The files are read afterwards, off the
// main thread, for thumbnails and sound; that reading is not part of the undo step.
// Lives on the main thread.
#include "demos/demo_hooks.hpp"
#include "demos/install/demo_install_plan.hpp"
#include "editor_media/media_probes.hpp"
#include "editor_model/editor_model.hpp"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace kestrova::demos {

// What an install does besides changing the model, each given by the editor.
struct InstallServices {
    std::function<void()> saveNow;
    std::function<void()> scheduleRebuild;
    // Hides the demo director sheet.
    std::function<void()> hideDirector;
    std::function<void(const QString&)> postAssistantMessage;
    std::function<void()> persistCurrentChat;
    // Reads a clip file; runs on the media pool. Empty: the media kit's probe, with
    // the waveform asked for.
    std::function<editor_model::ProbeResult(const QUrl&)> probe;
};

class DemoInstaller final : public DemoHooks {
public:
    DemoInstaller(editor_model::EditorModel& model, InstallServices services);
    ~DemoInstaller() override;

    void installDemo(const std::vector<DemoRenderedScene>& rendered, const std::vector<DemoSceneDraft>& scenes);
    void installWebDemo(const QList<WebBeat>& beats);

    // The hooks' forms: a std::vector of DemoRenderedScene and of DemoSceneDraft, and
    // a list of WebBeat values. Anything else installs nothing.
    void installDemo(const QVariant& rendered, const QVariant& drafts) override;
    void installWebDemo(const QVariant& beats) override;

private:
    // Adds the plan's items and clips as one change of each list, after the undo step.
    void apply(const DemoInstallPlan& plan);
    void startProbe(const InstallProbe& probe);
    void finish(const DemoInstallPlan& plan);

    editor_model::EditorModel& model_;
    InstallServices services_;
    // Probe results arriving after the installer is gone are dropped.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace kestrova::demos
