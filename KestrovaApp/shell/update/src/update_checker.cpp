/*
 * Looks for a newer release on a worker thread and offers the result to QML as a variant. check()
 * starts the worker, which first clears leftovers and then asks for an update; its answer is
 * queued to finish(), which stores it and emits the signals on this object's thread. running_
 * spans the whole trip from check() to finish(). The variant helpers carry an offer to QML and
 * back for the installer.
 */
#include "shell/update/update_checker.hpp"

#include <QQmlEngine>
#include <QVariantMap>

#include "shell/update/install_location.hpp"
#include "shell/update/leftovers.hpp"
#include "shell/update/release_download.hpp"
#include "shell/update/release_manifest.hpp"
#include "shell/update/release_marker.hpp"
#include "shell/update/update_check.hpp"
#include "shell/update/version_compare.hpp"
#include "ve_core/services.hpp"

namespace kestrova::shell::update {
namespace {

QString hexOf(const auto& bytes) {
    return QString::fromStdString(
        encodeHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// Leaves out untouched when the text does not decode, so the caller has to look at the result.
template <std::size_t N>
bool bytesFromHex(const QVariant& value, std::array<std::uint8_t, N>& out) {
    auto raw = decodeHex(value.toString().toStdString(), N);
    if (!raw) return false;
    std::copy(raw->begin(), raw->end(), out.begin());
    return true;
}

}  // namespace

CheckerOptions CheckerOptions::production() {
    CheckerOptions o;
    o.base = [] { return ve_core::services::update_url(); };
    o.platform = std::string(platformKey());
    o.localVersion = update::localVersion();
    o.key = builtInPublicKey();
    // Runs on the check's worker. The root is two levels above the program:
    // "/opt/kestrova/bin/kestrova" gives "/opt/kestrova". A program with another name or outside a
    // bin folder cleans up nothing.
    o.cleanUp = [] {
        const auto exe = runningExecutable();
        if (exe.filename() != "kestrova" || exe.parent_path().filename() != "bin") return;
        const auto root = exe.parent_path().parent_path();
        // Only an installed release cleans up after updates.
        if (!readMarker(root)) return;
        // Without an updates folder an empty path is passed on, so the root is still handed over
        // for cleaning.
        auto updates = updatesFolder();
        removeLeftovers(root, updates.value_or(std::filesystem::path()));
    };
    return o;
}

// The keys and the hex form must match what updateFromVariant() reads, or an offer shown in QML
// can no longer be installed.
QVariant updateToVariant(const AppUpdate& u) {
    QVariantMap archive;
    archive.insert(QStringLiteral("size"), QVariant::fromValue<qulonglong>(u.archive.size));
    archive.insert(QStringLiteral("sha256"), hexOf(u.archive.sha256));
    archive.insert(QStringLiteral("signature"), hexOf(u.archive.signature));
    QVariantMap map;
    map.insert(QStringLiteral("version"), QString::fromStdString(u.version));
    map.insert(QStringLiteral("url"), QString::fromStdString(u.url));
    map.insert(QStringLiteral("notes"), QString::fromStdString(u.notes));
    map.insert(QStringLiteral("mandatory"), u.mandatory);
    map.insert(QStringLiteral("archive"), archive);
    return map;
}

std::optional<AppUpdate> updateFromVariant(const QVariant& value) {
    QVariant plain = value;
    // QML may hand over a JavaScript object inside a QJSValue; it is unwrapped first so that
    // toMap() gets a plain value.
    if (plain.canConvert<QJSValue>()) plain = plain.value<QJSValue>().toVariant();
    const QVariantMap map = plain.toMap();
    if (map.isEmpty()) return std::nullopt;
    AppUpdate u;
    u.version = map.value(QStringLiteral("version")).toString().toStdString();
    u.url = map.value(QStringLiteral("url")).toString().toStdString();
    u.notes = map.value(QStringLiteral("notes")).toString().toStdString();
    u.mandatory = map.value(QStringLiteral("mandatory")).toBool();
    const QVariantMap archive = map.value(QStringLiteral("archive")).toMap();
    // A missing or unreadable size converts to 0, and only this flag tells that from a real 0. A
    // bad size, hash or signature refuses the whole offer, while a missing version, url or notes
    // just reads as empty.
    bool sizeOk = false;
    u.archive.size = archive.value(QStringLiteral("size")).toULongLong(&sizeOk);
    if (!sizeOk || !bytesFromHex(archive.value(QStringLiteral("sha256")), u.archive.sha256) ||
        !bytesFromHex(archive.value(QStringLiteral("signature")), u.archive.signature)) {
        return std::nullopt;
    }
    return u;
}

UpdateChecker::UpdateChecker(CheckerOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

// Destroying a std::thread that is still joinable ends the program, and the worker needs this
// object to queue its answer.
UpdateChecker::~UpdateChecker() {
    if (worker_.joinable()) worker_.join();
}

UpdateChecker& UpdateChecker::shared() {
    static UpdateChecker* instance = new UpdateChecker(CheckerOptions::production());  // lives as long as the process
    return *instance;
}

UpdateChecker* UpdateChecker::create(QQmlEngine*, QJSEngine*) {
    UpdateChecker* instance = &shared();
    // The engine would otherwise be free to delete the shared instance, which C++ code uses too.
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

QVariant UpdateChecker::available() const { return available_ ? updateToVariant(*available_) : QVariant(); }

void UpdateChecker::check() {
    // Tests and sets the flag in one step. It is cleared in finish(), not when the thread ends, so
    // a call made between the two is ignored.
    if (running_.exchange(true)) return;
    // The previous thread has done its work but still has to be joined, since assigning over a
    // joinable std::thread ends the program.
    if (worker_.joinable()) worker_.join();
    // Filled on the calling thread and moved into the worker, which therefore does not read
    // options_.
    CheckSettings settings;
    settings.base = options_.base ? options_.base() : std::string();
    settings.platform = options_.platform;
    settings.localVersion = options_.localVersion;
    settings.key = options_.key;
    settings.client = options_.client;
    worker_ = std::thread([this, settings = std::move(settings), cleanUp = options_.cleanUp] {
        if (cleanUp) cleanUp();
        auto found = checkForUpdate(settings);
        // Queued to this object: dropped if it is gone, run on its (the main) thread.
        QMetaObject::invokeMethod(this, [this, found = std::move(found)]() mutable { finish(std::move(found)); },
                                  Qt::QueuedConnection);
    });
}

// Waits for the thread only. finish() is still queued at that point, so available() can change
// only once the event loop has run.
void UpdateChecker::waitForCheck() {
    if (worker_.joinable()) worker_.join();
}

void UpdateChecker::finish(std::optional<AppUpdate> found) {
    running_ = false;
    // An empty answer keeps an earlier offer, and the same offer found again emits checkFinished()
    // alone.
    if (found && available_ != found) {
        available_ = std::move(found);
        emit availableChanged();
    }
    emit checkFinished();
}

}  // namespace kestrova::shell::update
