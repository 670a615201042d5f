#include "render/player/audio_output.hpp"

#include "ve_core/log.hpp"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace kestrova::render {

namespace {

spdlog::logger& audioLog() { return ve_core::log::logger("kestrova::render::audio"); }

// Drains the ring at the pace of the monotonic clock while started.
class SilentAudioOutput final : public AudioOutput {
public:
    SilentAudioOutput() : worker_([this] { run(); }) {}
    ~SilentAudioOutput() override {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    bool start() override {
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        wake_.notify_all();
        return true;
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    std::int64_t playedFrames() const override { return played_.load(); }
    std::int64_t deliveredFrames() const override { return delivered_.load(); }
    bool healthy() const override { return true; }
    bool audible() const override { return false; }

private:
    void run() {
        pthread_setname_np(pthread_self(), "kestrova.silent");
        std::array<float, 2 * 256> scratch{};
        std::unique_lock lock(mutex_);
        auto last = std::chrono::steady_clock::now();
        double owed = 0;
        while (!ending_) {
            if (!running_) {
                wake_.wait(lock, [&] { return ending_ || running_; });
                last = std::chrono::steady_clock::now();
                owed = 0;
                continue;
            }
            wake_.wait_for(lock, std::chrono::milliseconds(5));
            const auto now = std::chrono::steady_clock::now();
            owed += std::chrono::duration<double>(now - last).count() * sampleRate;
            last = now;
            auto frames = static_cast<std::int64_t>(owed);
            owed -= static_cast<double>(frames);
            played_ += frames;
            while (frames > 0) {
                const auto want = static_cast<std::size_t>(std::min<std::int64_t>(frames, 256));
                delivered_ += static_cast<std::int64_t>(ring().read(scratch.data(), want));
                frames -= static_cast<std::int64_t>(want);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    bool ending_ = false;
    std::atomic<std::int64_t> played_{0};
    std::atomic<std::int64_t> delivered_{0};
    std::thread worker_;
};

// What the sink pulls from: the ring, padded with silence when the mixer is late so
// the card's clock keeps running. Runs on the sink's thread; neither allocates nor
// locks.
class RingDevice final : public QIODevice {
public:
    RingDevice(AudioRing& ring, bool asFloat, std::atomic<std::int64_t>& handed, std::atomic<std::int64_t>& delivered)
        : ring_(ring), asFloat_(asFloat), handed_(handed), delivered_(delivered) {}

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 4096 + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxlen) override {
        const qint64 bytesPerFrame = asFloat_ ? 8 : 4;
        const qint64 frames = maxlen / bytesPerFrame;
        if (frames <= 0) return 0;
        std::int64_t got = 0;
        if (asFloat_) {
            auto* out = reinterpret_cast<float*>(data);
            got = static_cast<std::int64_t>(ring_.read(out, static_cast<std::size_t>(frames)));
            std::fill(out + got * 2, out + frames * 2, 0.0f);
        } else {
            auto* out = reinterpret_cast<std::int16_t*>(data);
            std::array<float, 2 * 256> scratch{};
            for (qint64 done = 0; done < frames;) {
                const auto want = static_cast<std::size_t>(std::min<qint64>(frames - done, 256));
                const std::size_t n = ring_.read(scratch.data(), want);
                std::fill(scratch.begin() + static_cast<std::ptrdiff_t>(n * 2), scratch.begin() + static_cast<std::ptrdiff_t>(want * 2), 0.0f);
                for (std::size_t i = 0; i < want * 2; ++i) {
                    out[done * 2 + static_cast<qint64>(i)] =
                        static_cast<std::int16_t>(std::lround(std::clamp(scratch[i], -1.0f, 1.0f) * 32767.0f));
                }
                got += static_cast<std::int64_t>(n);
                done += static_cast<qint64>(want);
            }
        }
        handed_ += frames;
        delivered_ += got;
        return frames * bytesPerFrame;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioRing& ring_;
    const bool asFloat_;
    std::atomic<std::int64_t>& handed_;
    std::atomic<std::int64_t>& delivered_;
};

// The default output device through QAudioSink, on a thread of its own.
class SinkAudioOutput final : public AudioOutput {
public:
    explicit SinkAudioOutput(const QAudioDevice& device) {
        thread_.setObjectName(QStringLiteral("kestrova.audio"));
        thread_.start();
        host_ = new QObject;
        host_->moveToThread(&thread_);
        QMetaObject::invokeMethod(host_, [this, device] { create(device); }, Qt::BlockingQueuedConnection);
    }

    ~SinkAudioOutput() override {
        QMetaObject::invokeMethod(
            host_,
            [this] {
                delete sink_;
                delete device_;
                delete host_;
                sink_ = nullptr;
                device_ = nullptr;
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    bool start() override {
        if (!healthy_.load()) return false;
        QMetaObject::invokeMethod(host_, [this] {
            if (sink_ == nullptr || device_ == nullptr) return;
            // A restart drops what the card still buffers, so the count restarts there.
            handed_.store(played_.load());
            device_->open(QIODevice::ReadOnly);
            sink_->start(device_);
            poll_->start();
        });
        return true;
    }

    void stop() override {
        QMetaObject::invokeMethod(host_, [this] {
            if (sink_ == nullptr) return;
            update();
            poll_->stop();
            sink_->stop();
            if (device_ != nullptr) device_->close();
        });
    }

    std::int64_t playedFrames() const override { return played_.load(); }
    std::int64_t deliveredFrames() const override { return delivered_.load(); }
    bool healthy() const override { return healthy_.load(); }
    bool audible() const override { return true; }

private:
    void create(const QAudioDevice& device) {
        QAudioFormat format;
        format.setSampleRate(sampleRate);
        format.setChannelCount(2);
        format.setChannelConfig(QAudioFormat::ChannelConfigStereo);
        format.setSampleFormat(QAudioFormat::Float);
        if (!device.isFormatSupported(format)) format.setSampleFormat(QAudioFormat::Int16);
        bytesPerFrame_ = format.bytesPerFrame();
        sink_ = new QAudioSink(device, format, host_);
        // About 50 ms in the card, about 100 ms in the ring.
        sink_->setBufferSize(format.bytesForDuration(50'000));
        device_ = new RingDevice(ring(), format.sampleFormat() == QAudioFormat::Float, handed_, delivered_);
        device_->setParent(host_);
        poll_ = new QTimer(host_);
        poll_->setInterval(5);
        QObject::connect(poll_, &QTimer::timeout, host_, [this] { update(); });
        QObject::connect(sink_, &QAudioSink::stateChanged, host_, [this](QAudio::State) {
            const QAudio::Error error = sink_->error();
            if (error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError) {
                if (healthy_.exchange(false)) audioLog().warn("[preview] the sound output stopped (error {})", static_cast<int>(error));
            }
        });
    }

    // Heard = handed to the card minus what it still buffers.
    void update() {
        if (sink_ == nullptr || bytesPerFrame_ <= 0) return;
        const qint64 buffered = std::max<qint64>(sink_->bufferSize() - sink_->bytesFree(), 0) / bytesPerFrame_;
        const std::int64_t heard = handed_.load() - buffered;
        if (heard > played_.load()) played_.store(heard);
    }

    QThread thread_;
    QObject* host_ = nullptr;
    QAudioSink* sink_ = nullptr;
    RingDevice* device_ = nullptr;
    QTimer* poll_ = nullptr;
    int bytesPerFrame_ = 0;
    std::atomic<std::int64_t> handed_{0};
    std::atomic<std::int64_t> played_{0};
    std::atomic<std::int64_t> delivered_{0};
    std::atomic<bool> healthy_{true};
};

}  // namespace

bool audioOutputDisabled() {
    const char* choice = std::getenv("KESTROVA_AUDIO_OUTPUT");
    return choice != nullptr && std::strcmp(choice, "none") == 0;
}

std::unique_ptr<AudioOutput> makeSilentAudioOutput() { return std::make_unique<SilentAudioOutput>(); }

std::unique_ptr<AudioOutput> makeSystemAudioOutput() {
    if (audioOutputDisabled()) return makeSilentAudioOutput();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return makeSilentAudioOutput();
    return std::make_unique<SinkAudioOutput>(device);
}

}  // namespace kestrova::render
