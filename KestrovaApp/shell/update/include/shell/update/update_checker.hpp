#pragma once
// The process-wide update checker: one check at start-up publishes a newer,
// correctly signed release as `available`, which the update chips show.
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "shell/update/app_update.hpp"
#include "shell/update/release_signature.hpp"
#include "ve_core/http/client.hpp"

class QJSEngine;
class QQmlEngine;

namespace kestrova::shell::update {

struct CheckerOptions {
    // The update server, resolved on each check so tests can point it elsewhere.
    std::function<std::string()> base;
    std::string platform;
    std::string localVersion;
    std::optional<PublicKey> key;
    ve_core::http::HttpClientOptions client;
    // Start-up clean-up of earlier updates, run on the check's thread first.
    std::function<void()> cleanUp;

    // The running program's: the service address, this platform, the compiled-in
    // version and key, and removal of what earlier updates left.
    static CheckerOptions production();
};

// `available` as QML sees it: undefined, or an object with version, url, notes,
// mandatory and archive (size, sha256, signature as hexadecimal text).
QVariant updateToVariant(const AppUpdate& update);
std::optional<AppUpdate> updateFromVariant(const QVariant& value);

class UpdateChecker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariant available READ available NOTIFY availableChanged)
    Q_PROPERTY(bool dismissed READ dismissed NOTIFY dismissedChanged)

public:
    explicit UpdateChecker(CheckerOptions options, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // The one instance every window shares.
    static UpdateChecker& shared();
    static UpdateChecker* create(QQmlEngine*, QJSEngine*);

    QVariant available() const;
    const std::optional<AppUpdate>& availableUpdate() const { return available_; }
    // Nothing reads or changes it.
    bool dismissed() const { return dismissed_; }

    // Starts one check off the main thread and returns at once; the result comes
    // back on the main thread. A call while a check runs does nothing.
    Q_INVOKABLE void check();
    // Waits for a running check's worker to end. The program calls it before it
    // exits, so no check is still inside the HTTP layer while the process tears
    // down its statics.
    void waitForCheck();

signals:
    void availableChanged();
    void dismissedChanged();
    // A check ended, whatever it found.
    void checkFinished();

private:
    void finish(std::optional<AppUpdate> found);

    CheckerOptions options_;
    std::optional<AppUpdate> available_;
    bool dismissed_ = false;
    std::atomic<bool> running_{false};
    std::thread worker_;
};

}  // namespace kestrova::shell::update
