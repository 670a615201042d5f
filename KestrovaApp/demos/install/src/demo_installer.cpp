/*
 * Carries out an install plan on the editor model, then fills in what only the files can tell. An
 * install takes the undo snapshot, plans from the model as it stands, changes the media list and
 * then the clip list, and calls the editor's services, with the assistant's message near the end.
 * Probes run on the media pool and post their results back to the main thread, where they find
 * their item and clip by id.
 */
#include "demos/install/demo_installer.hpp"

#include "editor_media/media_pool.hpp"
#include "ve_core/log.hpp"

#include <QPointer>

#include <utility>

namespace kestrova::demos {
namespace {

using editor_model::ImageHandle;
using editor_model::ProbeResult;

spdlog::logger& installLog() { return ve_core::log::logger("kestrova::demos::install"); }

// Copying a QImage shares its pixels, so wrapping each image in a handle is cheap.
editor_model::ThumbStrip stripOf(const std::vector<QImage>& images) {
    std::vector<ImageHandle> handles;
    handles.reserve(images.size());
    for (const auto& image : images) handles.push_back(std::make_shared<const QImage>(image));
    return editor_model::ThumbStrip(std::move(handles));
}

InstallFacts factsOf(const editor_model::EditorModel& model) {
    return InstallFacts{model.duration(), model.videoTrackCount()};
}

// A service the editor left empty is skipped.
void call(const std::function<void()>& fn) {
    if (fn) fn();
}

}  // namespace

DemoInstaller::DemoInstaller(editor_model::EditorModel& model, InstallServices services)
    : model_(model), services_(std::move(services)) {
    if (!services_.probe) {
        services_.probe = [](const QUrl& url) {
            return editor_model::probe(url, editor_model::MediaKind::video, true);
        };
    }
}

DemoInstaller::~DemoInstaller() = default;

void DemoInstaller::installDemo(const std::vector<DemoRenderedScene>& rendered,
                                const std::vector<DemoSceneDraft>& scenes) {
    // Returning before the snapshot keeps an empty install out of the undo history. It also
    // guarantees that the planner returns a plan, which is dereferenced below unchecked.
    if (rendered.empty()) return;
    model_.snapshotForUndo();
    const auto plan = planDemoInstall(rendered, scenes, factsOf(model_));
    apply(*plan);
    call(services_.saveNow);
    call(services_.scheduleRebuild);
    call(services_.hideDirector);
    finish(*plan);
}

void DemoInstaller::installWebDemo(const QList<WebBeat>& beats) {
    // Same guard as for scenes: no undo step for nothing, and a plan that is sure to exist.
    if (beats.isEmpty()) return;
    model_.snapshotForUndo();
    // Facts read before anything is added: captions go above every lane in use now.
    const auto plan = planWebInstall(beats, factsOf(model_));
    apply(*plan);
    call(services_.saveNow);
    call(services_.scheduleRebuild);
    finish(*plan);
}

void DemoInstaller::installDemo(const QVariant& rendered, const QVariant& drafts) {
    // A variant holding another type converts to an empty vector, and an empty rendered list ends
    // the install at its first check.
    installDemo(rendered.value<std::vector<DemoRenderedScene>>(), drafts.value<std::vector<DemoSceneDraft>>());
}

void DemoInstaller::installWebDemo(const QVariant& beats) { installWebDemo(beatsFromVariant(beats)); }

void DemoInstaller::apply(const DemoInstallPlan& plan) {
    if (plan.skippedLengths > 0) {
        installLog().warn("{} demo clip(s) left out: their length is not a number above 0", plan.skippedLengths);
    }
    // A plan can hold a message but no clips, when no record matches a rendered scene; the lists
    // are then left alone and no change is signalled.
    if (!plan.media.isEmpty()) {
        // The whole list is set once, so listeners hear of one change however many items were
        // added. Media goes in before the clips that refer to it.
        auto media = model_.media();
        media.append(plan.media);
        model_.setMedia(std::move(media));
    }
    if (!plan.clips.isEmpty()) {
        auto clips = model_.clips();
        clips.append(plan.clips);
        model_.setClips(std::move(clips), plan.clipIds());
    }
    // Started once the items and clips are in the model, so a result has something to find.
    for (const auto& probe : plan.probes) startProbe(probe);
    if (plan.lastVideoClip) model_.selectOnly(*plan.lastVideoClip);
}

void DemoInstaller::finish(const DemoInstallPlan& plan) {
    if (services_.postAssistantMessage) services_.postAssistantMessage(plan.message);
    call(services_.persistCurrentChat);
}

void DemoInstaller::startProbe(const InstallProbe& target) {
    std::weak_ptr<int> alive = life_;
    // Copied so that the work on the pool thread uses no member of the installer, which may be
    // destroyed meanwhile.
    auto probe = services_.probe;
    editor_model::startOnMediaPool([alive, probe, target, model = QPointer<editor_model::EditorModel>(&model_)] {
        auto result = std::make_shared<ProbeResult>(probe(target.url));
        editor_model::postToMain([alive, target, model, result] {
            // Runs on the main thread, where the installer lives, so neither it nor the model can
            // go away between this check and the updates below.
            if (!alive.lock() || !model) return;
            // Found by id: an undo may have taken the item or the clip away meanwhile.
            // The scene's own length stays; the probed one is not used.
            const auto thumbs = stripOf(result->thumbs);
            for (const auto& item : model->media()) {
                if (item.id != target.mediaId) continue;
                // A changed copy replaces the item, and the loop stops right there because the
                // update may alter the list being walked.
                auto filled = item;
                filled.thumbs = thumbs;
                filled.hasAudio = result->hasAudio;
                filled.waveform = editor_model::Waveform(result->waveform);
                model->updateMediaItem(filled);
                break;
            }
            // The clip gets only the thumbnails; the sound flag and waveform are kept on the media
            // item.
            model->updateClip(target.clipId, [&](editor_model::TimelineClip& clip) { clip.edit().thumbs = thumbs; });
        });
    });
}

}  // namespace kestrova::demos
