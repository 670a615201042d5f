#pragma once
// Shared by the editor media tests: a private cache folder and event pumping.
#include "editor_media/media_pool.hpp"
#include "temp_dir.hpp"

#include <QCoreApplication>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace kestrova::editor_model::testing {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1); else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A cache of its own for one test; waits for background work before it goes.
class PrivateCache {
public:
    PrivateCache() : env_("XDG_CACHE_HOME", dir_.file("cache").c_str()) {}
    ~PrivateCache() { waitForMediaPool(); }
    std::string root() const { return dir_.file("cache"); }

private:
    kestrova::mediakit::fixtures::TempDir dir_;
    ScopedEnv env_;
};

// Runs the main thread's queued calls until `done` holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Waits for the media pool, then delivers everything it posted.
// Queued results may start more work, so this goes round a few times.
inline void settle() {
    for (int round = 0; round < 4; ++round) {
        waitForMediaPool();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

inline QUrl fileUrl(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }
inline std::string localPathOf(const QUrl& url) { return url.toLocalFile().toStdString(); }

}  // namespace kestrova::editor_model::testing
