/*
 * Installs an offered update, from the download to the restart, and opens the download page when
 * that is not possible. installUpdate() decides on the caller's thread whether the program folder
 * can be replaced; run() then downloads, verifies, unpacks and swaps on a worker. The worker does
 * not touch phase_ itself but queues each change to this object's thread. cancel_ is shared by
 * both threads, and stop() sets it before joining the worker.
 */
#include "shell/update/update_installer.hpp"

#include <QCoreApplication>
#include <QQmlEngine>

#include <unistd.h>

#include "shell/update/leftovers.hpp"
#include "shell/update/program_restart.hpp"
#include "shell/update/release_download.hpp"
#include "shell/update/release_manifest.hpp"
#include "shell/update/release_unpack.hpp"
#include "shell/update/update_check.hpp"
#include "shell/update/update_checker.hpp"
#include "ve_core/log.hpp"
#include "ve_core/services.hpp"
#include "ve_core/url_opener.hpp"

namespace kestrova::shell::update {
namespace {

spdlog::logger& updateLog() { return ve_core::log::logger("kestrova::update"); }

void openPage(const std::string& page) {
    auto opened = ve_core::open_url(page);
    if (!opened) updateLog().warn("could not open the download page: {}", opened.error());
}

QString kindName(Phase::Kind kind) {
    switch (kind) {
    case Phase::Kind::Idle: return QStringLiteral("idle");
    case Phase::Kind::Downloading: return QStringLiteral("downloading");
    case Phase::Kind::Installing: return QStringLiteral("installing");
    case Phase::Kind::Failed: return QStringLiteral("failed");
    }
    return QStringLiteral("idle");
}

}  // namespace

InstallerOptions InstallerOptions::production() {
    InstallerOptions o;
    o.base = [] { return ve_core::services::update_url(); };
    o.platform = std::string(platformKey());
    o.key = builtInPublicKey();
    o.executable = runningExecutable;
    o.writable = userMayWrite;
    o.updates = updatesFolder;
    o.quit = [] { QCoreApplication::quit(); };
    o.restart = requestRestart;
    o.swap = SwapOperations::system();
    return o;
}

UpdateInstaller::UpdateInstaller(InstallerOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    if (auto* app = QCoreApplication::instance()) {
        // Quitting during a download stops it and removes the partial file.
        connect(app, &QCoreApplication::aboutToQuit, this, &UpdateInstaller::stop);
    }
}

UpdateInstaller::~UpdateInstaller() { stop(); }

UpdateInstaller& UpdateInstaller::shared() {
    static UpdateInstaller* instance = new UpdateInstaller(InstallerOptions::production());  // lives as long as the process
    return *instance;
}

UpdateInstaller* UpdateInstaller::create(QQmlEngine*, QJSEngine*) {
    UpdateInstaller* instance = &shared();
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

QVariantMap UpdateInstaller::phaseValue() const {
    QVariantMap map;
    map.insert(QStringLiteral("kind"), kindName(phase_.kind));
    map.insert(QStringLiteral("fraction"), phase_.fraction);
    map.insert(QStringLiteral("message"), QString::fromStdString(phase_.message));
    return map;
}

// An equal phase emits nothing, so repeated values do not wake the bindings in QML.
void UpdateInstaller::setPhase(Phase phase) {
    if (phase == phase_) return;
    phase_ = std::move(phase);
    emit phaseChanged();
}

void UpdateInstaller::install(const QVariant& update) {
    auto u = updateFromVariant(update);
    if (!u) return;
    installUpdate(*u);
}

void UpdateInstaller::installUpdate(const AppUpdate& update) {
    // A call made while an update is under way, or after one has failed, does nothing.
    if (phase_.kind != Phase::Kind::Idle) return;
    if (update.url.empty()) return;
    // Worked out before the worker starts, because both the fallback below and a later fail() need
    // it.
    const std::string page = downloadPageUrl(options_.base ? options_.base() : std::string());
    const auto executable = options_.executable ? options_.executable() : std::filesystem::path();
    auto location = InstallLocation::find(executable, options_.platform, options_.key.has_value(),
                                          options_.writable ? options_.writable : WritableCheck(userMayWrite));
    auto updates = options_.updates ? options_.updates() : std::nullopt;
    // Both a replaceable program folder and a folder for the download are needed. Without them the
    // phase stays Idle, so a later call can try again.
    if (!location || !updates) {
        updateLog().info("installing from the download page: {}",
                         location ? std::string("no cache folder for the download") : location.error());
        openPage(page);
        return;
    }
    if (worker_.joinable()) worker_.join();
    // Must be cleared before the thread starts, or a flag left by an earlier stop() would cancel
    // the new download.
    cancel_ = false;
    setPhase(Phase{Phase::Kind::Downloading, 0, {}});
    // All arguments are captured by copy, since the worker outlives this call and the caller's
    // update.
    worker_ = std::thread([this, update, loc = *location, folder = *updates, page] { run(update, loc, folder, page); });
}

void UpdateInstaller::run(AppUpdate update, InstallLocation location, std::filesystem::path updates, std::string page) {
    // Queued calls run on this object's thread, in the order they were posted, and are dropped if
    // the object is destroyed first.
    auto post = [this](auto f) { QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection); };
    auto failWith = [&](const UpdateError& e) {
        if (cancel_) return;  // quitting: nothing to tell anyone
        post([this, message = e.text(), page] { fail(message, page); });
    };

    DownloadSettings settings;
    settings.clock = options_.clock;
    settings.cancel = &cancel_;
    settings.client = options_.client;
    settings.progress = [this, post](double fraction) {
        post([this, fraction] {
            // Keeps a late report from turning another phase back into Downloading.
            if (phase_.kind == Phase::Kind::Downloading) setPhase(Phase{Phase::Kind::Downloading, fraction, {}});
        });
    };
    auto file = downloadRelease(update, updates, settings);
    if (!file) return failWith(file.error());
    // The statement is checked again right before anything is unpacked.
    if (!options_.key || !verifyRelease(*options_.key, update.version, options_.platform, update.archive)) {
        ::unlink(file->c_str());
        return failWith(UpdateError::badSignature());
    }
    post([this] { setPhase(Phase{Phase::Kind::Installing, 0, {}}); });
    // Unpacked under location.parent and not in the cache folder, since a rename cannot cross
    // filesystems. The archive is deleted before the result is looked at, because it is not needed
    // again either way.
    auto staged = unpackRelease(*file, location.parent, update.version, options_.platform);
    ::unlink(file->c_str());
    if (!staged) return failWith(staged.error());
    // The last point where quitting stops the install. After it, stop() waits in join() until the
    // swap has ended.
    if (cancel_) {
        removeTree(*staged);
        return;
    }
    auto old = swapProgramFolder(location.root, *staged, options_.platform, options_.swap);
    // A failed swap leaves the unpacked release unused, so it is removed before the failure is
    // reported.
    if (!old) {
        removeTree(*staged);
        return failWith(old.error());
    }
    updateLog().info("installed version {}; restarting", update.version);
    // The path is the same as before the swap but now leads to the new program. The restart is
    // requested before the quit, and both run on this object's thread.
    post([this, program = (location.root / "bin" / "kestrova").string()] {
        if (options_.restart) options_.restart(program);
        if (options_.quit) options_.quit();
        emit attemptFinished();
    });
}

// Reached through post(), so it may set the phase directly. The page is opened so that the user
// can still fetch the release by hand; if that fails too, it is only logged.
void UpdateInstaller::fail(const std::string& message, const std::string& page) {
    updateLog().warn("update failed: {}", message);
    setPhase(Phase{Phase::Kind::Failed, 0, message});
    openPage(page);
    emit attemptFinished();
}

// May run twice, from aboutToQuit and from the destructor; the second call finds nothing to join.
// The flag has to be set first, or join() would wait for the whole download.
void UpdateInstaller::stop() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

}  // namespace kestrova::shell::update
