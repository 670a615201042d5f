// One copy of the application's collaboration side over the real engine, driven line
// by line on stdin, one reply line each on stdout ("@@ ok ..." or "@@ err ..."):
//   host            a new project, opened, hosted with "Start a session"; ok <code>
//   join <code>     a new "Joined Session" project joined with the code, then opened
//   poll            one tick of the 1.5 s poll; ok peers=<n> reloads=<n> clips=<n> active=<0|1>
//   tick            one presence tick; ok <peers seen by presence>
//   edit            a text clip added and saved, as a person's edit is
//   move <i> <s>    the i-th clip moved to start s; its save waits for the 600 ms debounce
//   mark <name>     a marker added and saved at once, as the timeline's marker button does
//   advance <ms>    the editor's clock moved on, running what falls due (the debounced save)
//   import <path>   the file imported into the media bin as the editor imports it
//   revision        the engine's session revision, read without a poll or a reload
//   state           ok markers=<names, sorted> starts=<clip starts, sorted>
//   media           ok <name>=<path> for every media item of the model
//   stored          ok <name>=<path>:<online|offline> for every item the engine reads now
//   leave           leaves the session
// The test that runs two of these gives each its own home and user folders.
#include "editor_media/media_analyzer.hpp"
#include "editor_model/editor_model.hpp"
#include "editor_model/session/editor_session.hpp"
#include "fake_preview.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "manual_scheduler.hpp"
#include "versions/collab_controller.hpp"

#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include <algorithm>

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace ffi = kestrova::ve_ffi;
namespace em = kestrova::editor_model;
using kestrova::versions::CollabController;
using kestrova::versions::CollabUiState;

class Copy {
public:
    std::string host() {
        auto project = ffi::create_project("Host");
        if (!project) return "err " + project.error().message();
        open(project->path);
        collab_->startCollab();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ui_.collabConnecting() && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (ui_.collabError()) return "err " + ui_.collabError()->toStdString();
        if (!ui_.collabActive()) return "err not active";
        return "ok " + collab_->inviteCode().toStdString();
    }

    std::string join(const std::string& code) {
        // As the project browser does: a new project, the join into it, then the editor.
        auto project = ffi::create_project("Joined Session");
        if (!project) return "err " + project.error().message();
        auto joined = ffi::collab_join(code, project->path);
        if (!joined) return "err " + joined.error().message();
        open(project->path);
        return "ok";
    }

    std::string poll() {
        if (!collab_) return "err nothing open";
        collab_->pollCollab();
        settle();
        std::ostringstream out;
        const auto& state = ui_.collabState();
        out << "ok peers=" << (state ? state->peers.size() : 0) << " reloads=" << collab_->reloads()
            << " clips=" << model_.clips().size() << " active=" << (ui_.collabActive() ? 1 : 0);
        return out.str();
    }

    std::string tick() {
        if (!collab_) return "err nothing open";
        collab_->tickPresence();
        settle();
        return "ok " + std::to_string(ui_.collabPeers().size());
    }

    std::string edit() {
        if (!session_) return "err nothing open";
        model_.addText(0);
        bool saved = false;
        std::string failure;
        session_->saveNow([&](const em::EditorSession::SaveResult& r) {
            saved = true;
            if (!r) failure = r.error().message();
        });
        settle();
        if (!saved) return "err save not answered";
        return failure.empty() ? "ok" : "err " + failure;
    }

    std::string move(int index, double start) {
        if (!session_ || index < 0 || index >= model_.clips().size()) return "err no such clip";
        model_.snapshotForUndo();
        model_.updateClip(model_.clips()[index]->id, [&](em::TimelineClip& c) { c.edit().start = start; });
        settle();
        return "ok";
    }

    std::string mark(const std::string& name) {
        if (!session_) return "err nothing open";
        model_.snapshotForUndo();
        auto markers = model_.markers();
        markers.append(em::TimelineMarker{QUuid::createUuid(), session_->playhead(), QString::fromStdString(name),
                                          em::TimelineMarker::palette().first()});
        model_.setMarkers(std::move(markers));
        session_->saveNow();
        settle();
        return session_->saveError().isEmpty() ? "ok" : "err " + session_->saveError().toStdString();
    }

    std::string advance(int ms) {
        clock_->advance(ms);
        settle();
        return session_ && !session_->saveError().isEmpty() ? "err " + session_->saveError().toStdString() : "ok";
    }

    std::string import(const std::string& path) {
        if (!session_) return "err nothing open";
        analyzer_->importFiles(model_, {QUrl::fromLocalFile(QString::fromStdString(path))});
        settle();
        return "ok";
    }

    std::string state() {
        std::vector<std::string> names;
        for (const auto& m : model_.markers()) names.push_back(m.name.toStdString());
        std::sort(names.begin(), names.end());
        std::vector<double> starts;
        for (const auto& c : model_.clips()) starts.push_back(c->start);
        std::sort(starts.begin(), starts.end());
        std::ostringstream out;
        out << "ok markers=";
        for (std::size_t i = 0; i < names.size(); ++i) out << (i ? "," : "") << names[i];
        out << " starts=";
        for (std::size_t i = 0; i < starts.size(); ++i) out << (i ? "," : "") << starts[i];
        return out.str();
    }

    std::string media() {
        std::ostringstream out;
        out << "ok";
        for (const auto& m : model_.media()) out << " " << m.name.toStdString() << "=" << m.url.toLocalFile().toStdString();
        return out.str();
    }

    std::string stored() {
        auto timeline = ffi::current_timeline(path_);
        if (!timeline) return "err " + timeline.error().message();
        std::ostringstream out;
        out << "ok";
        for (const auto& m : timeline->media) {
            out << " " << m.name << "=" << m.path << ":" << (QFileInfo::exists(QString::fromStdString(m.path)) ? "online" : "offline");
        }
        return out.str();
    }

    std::string leave() {
        if (!collab_) return "err nothing open";
        collab_->leaveCollab();
        settle();
        return ui_.collabActive() ? "err still active" : "ok";
    }

    ~Copy() {
        collab_.reset();
        session_.reset();
    }

private:
    void open(const std::string& path) {
        path_ = path;
        // Imports are shared with the session's peers, as the editor connects them.
        analyzer_->setShareMedia([](const QString& file) { ffi::collab_share_media(file.toStdString()); });
        model_.setMediaAnalysis(analyzer_);
        auto timeline = ffi::load_timeline(path);
        session_ = std::make_unique<em::EditorSession>(
            QStringLiteral("Copy"), QString::fromStdString(path),
            timeline ? std::optional<ffi::FfiTimeline>(*timeline) : std::nullopt, model_,
            em::SessionParts{clock_, std::make_shared<em::testing::FakeBuilder>(),
                             std::make_shared<em::testing::FakePlayer>(), nullptr, &saves_});
        session_->loadProject();
        clock_->advance(0);
        CollabController::Services services;
        services.session = session_.get();
        services.model = &model_;
        services.ui = &ui_;
        services.worker = &worker_;
        services.storeDisplayName = [](const QString&) {};
        collab_ = std::make_unique<CollabController>(std::move(services));
        settle();
    }

    void settle() {
        for (int i = 0; i < 6; ++i) {
            for (auto* q : {&worker_, &saves_}) {
                std::promise<void> reached;
                auto f = reached.get_future();
                q->submit([&reached] { reached.set_value(); });
                f.wait();
            }
            for (int j = 0; j < 3; ++j) QCoreApplication::processEvents();
        }
    }

    std::string path_;
    std::shared_ptr<em::MediaAnalyzer> analyzer_ = std::make_shared<em::MediaAnalyzer>();
    em::EditorModel model_;
    std::shared_ptr<em::testing::ManualScheduler> clock_ = std::make_shared<em::testing::ManualScheduler>();
    em::SaveQueue saves_;
    em::SaveQueue worker_{"kestrova.collab"};
    CollabUiState ui_;
    std::unique_ptr<em::EditorSession> session_;
    std::unique_ptr<CollabController> collab_;
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ffi::ensure_interface();
    Copy copy;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string reply;
        if (line == "host") {
            reply = copy.host();
        } else if (line.rfind("join ", 0) == 0) {
            reply = copy.join(line.substr(5));
        } else if (line == "poll") {
            reply = copy.poll();
        } else if (line == "tick") {
            reply = copy.tick();
        } else if (line == "edit") {
            reply = copy.edit();
        } else if (line.rfind("move ", 0) == 0) {
            std::istringstream in(line.substr(5));
            int index = -1;
            double start = 0;
            in >> index >> start;
            reply = copy.move(index, start);
        } else if (line.rfind("mark ", 0) == 0) {
            reply = copy.mark(line.substr(5));
        } else if (line.rfind("advance ", 0) == 0) {
            reply = copy.advance(std::stoi(line.substr(8)));
        } else if (line.rfind("import ", 0) == 0) {
            reply = copy.import(line.substr(7));
        } else if (line == "revision") {
            reply = "ok " + std::to_string(ffi::collab_info().revision);
        } else if (line == "state") {
            reply = copy.state();
        } else if (line == "media") {
            reply = copy.media();
        } else if (line == "stored") {
            reply = copy.stored();
        } else if (line == "leave") {
            reply = copy.leave();
        } else if (line == "quit") {
            break;
        } else {
            reply = "err unknown command";
        }
        // Marked, since the engine may log to the same stream.
        std::cout << "@@ " << reply << std::endl;
    }
    ffi::collab_stop();
    return 0;
}
