#include "editor_media/media_pool.hpp"

#include "mediakit/decode_control.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>

namespace kestrova::editor_model {
namespace {

thread_local bool insidePool = false;

// The receiver of queued calls lives on the main thread; the pool is declared after
// it, so at exit running decodes are told to stop and the pool is drained before the
// receiver goes.
struct MediaRuntime {
    QObject mainReceiver;
    QThreadPool pool;

    MediaRuntime() {
        int cores = QThread::idealThreadCount();
        pool.setMaxThreadCount(std::max(2, std::min(cores, 4)));
        if (auto* app = QCoreApplication::instance()) mainReceiver.moveToThread(app->thread());
    }
    ~MediaRuntime() {
        kestrova::mediakit::request_stop();
        pool.waitForDone();
    }
};

MediaRuntime& runtime() {
    static MediaRuntime instance;
    return instance;
}

}  // namespace

QThreadPool& mediaPool() { return runtime().pool; }

bool onMediaPool() { return insidePool; }

void startOnMediaPool(std::function<void()> job) {
    runtime().pool.start([job = std::move(job)] {
        insidePool = true;
        job();
        insidePool = false;
    });
}

void postToMain(std::function<void()> fn) {
    if (QCoreApplication::instance() == nullptr) return;
    QObject& receiver = runtime().mainReceiver;
    if (auto* app = QCoreApplication::instance(); receiver.thread() != app->thread() &&
                                                   QThread::currentThread() == receiver.thread()) {
        receiver.moveToThread(app->thread());
    }
    QMetaObject::invokeMethod(&receiver, std::move(fn), Qt::QueuedConnection);
}

void waitForMediaPool() { runtime().pool.waitForDone(); }

}  // namespace kestrova::editor_model
