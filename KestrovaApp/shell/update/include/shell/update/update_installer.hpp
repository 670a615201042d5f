#pragma once
// The process-wide update installer: downloads the offered release, checks it,
// unpacks it beside the program folder, swaps it in and restarts into it. Where
// the program cannot replace itself, or anything fails, the download page opens.
#include <QObject>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "shell/update/app_update.hpp"
#include "shell/update/install_location.hpp"
#include "shell/update/program_swap.hpp"
#include "shell/update/release_signature.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/steady_clock.hpp"

class QJSEngine;
class QQmlEngine;

namespace kestrova::shell::update {

struct Phase {
    enum class Kind { Idle, Downloading, Installing, Failed };
    Kind kind = Kind::Idle;
    double fraction = 0;
    std::string message;
    friend bool operator==(const Phase&, const Phase&) = default;
};

struct InstallerOptions {
    std::function<std::string()> base;
    std::string platform;
    std::optional<PublicKey> key;
    std::function<std::filesystem::path()> executable;
    WritableCheck writable;
    std::function<std::optional<std::filesystem::path>()> updates;
    const ve_core::SteadyClock* clock = &ve_core::system_steady_clock();
    // Ends the application through its normal quit path (leave-time work runs).
    std::function<void()> quit;
    // Asks for the new program to be started once the application is gone.
    std::function<void(const std::string& program)> restart;
    SwapOperations swap;
    ve_core::http::HttpClientOptions client;

    static InstallerOptions production();
};

class UpdateInstaller : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // {kind: "idle" | "downloading" | "installing" | "failed", fraction, message}
    Q_PROPERTY(QVariantMap phase READ phaseValue NOTIFY phaseChanged)

public:
    explicit UpdateInstaller(InstallerOptions options, QObject* parent = nullptr);
    ~UpdateInstaller() override;

    static UpdateInstaller& shared();
    static UpdateInstaller* create(QQmlEngine*, QJSEngine*);

    const Phase& phase() const { return phase_; }
    QVariantMap phaseValue() const;

    // The application's quit path, set by its start-up.
    void setQuitHook(std::function<void()> quit) { options_.quit = std::move(quit); }

    // Starts an install of `update` (as `available` gives it); does nothing unless idle.
    Q_INVOKABLE void install(const QVariant& update);
    void installUpdate(const AppUpdate& update);

    // Stops a running download (within a second) and waits for it; used when the
    // application quits.
    void stop();

signals:
    void phaseChanged();
    // The attempt ended in failure or in the request to quit.
    void attemptFinished();

private:
    void setPhase(Phase phase);
    void run(AppUpdate update, InstallLocation location, std::filesystem::path updates, std::string page);
    void fail(const std::string& message, const std::string& page);

    InstallerOptions options_;
    Phase phase_;
    std::atomic<bool> cancel_{false};
    std::thread worker_;
};

}  // namespace kestrova::shell::update
