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
#include <vector>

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

// Turns what the mixer left in the ring into the card's sample format. Runs on the
// sink's thread; neither allocates nor locks.
class RingReader {
public:
    RingReader(AudioRing& ring, bool asFloat) : ring_(ring), asFloat_(asFloat) {}

    qint64 bytesPerFrame() const { return asFloat_ ? 8 : 4; }

    // Writes up to `frames` frames from the ring into `data`, then silence up to
    // `atLeast` frames; returns the frames written and adds those from the ring to
    // `fromRing`.
    qint64 read(char* data, qint64 frames, qint64 atLeast, std::int64_t& fromRing) {
        qint64 done = 0;
        std::array<float, 2 * 256> scratch{};
        while (done < frames) {
            const auto want = static_cast<std::size_t>(std::min<qint64>(frames - done, 256));
            const std::size_t n = ring_.read(scratch.data(), want);
            if (n == 0) break;
            put(data, done, scratch.data(), n);
            done += static_cast<qint64>(n);
            fromRing += static_cast<std::int64_t>(n);
        }
        scratch.fill(0.0f);
        while (done < atLeast) {
            const auto want = static_cast<std::size_t>(std::min<qint64>(atLeast - done, 256));
            put(data, done, scratch.data(), want);
            done += static_cast<qint64>(want);
        }
        return done;
    }

private:
    void put(char* data, qint64 at, const float* samples, std::size_t frames) const {
        if (asFloat_) {
            std::memcpy(data + at * 8, samples, frames * 8);
            return;
        }
        auto* out = reinterpret_cast<std::int16_t*>(data + at * 4);
        for (std::size_t i = 0; i < frames * 2; ++i) {
            out[i] = static_cast<std::int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
        }
    }

    AudioRing& ring_;
    const bool asFloat_;
};

// The default output device through QAudioSink, on a thread of its own. The thread
// pushes: every few milliseconds it fills all the room the card has, since a sink
// that pulls takes one period per timer tick and falls behind whenever a tick is
// late (heard as a gap every period on a busy machine).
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
                delete host_;
                sink_ = nullptr;
                io_ = nullptr;
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    bool start() override {
        if (!healthy_.load()) return false;
        QMetaObject::invokeMethod(host_, [this] {
            if (sink_ == nullptr || reader_ == nullptr) return;
            // A restart drops what the card still buffers, so the count restarts there.
            handed_.store(played_.load());
            io_ = sink_->start();
            feed();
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
            io_ = nullptr;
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
        reader_ = std::make_unique<RingReader>(ring(), format.sampleFormat() == QAudioFormat::Float);
        // Room for the largest buffer a card may choose, so feeding never allocates.
        scratch_.resize(static_cast<std::size_t>(format.bytesForDuration(1'000'000)));
        poll_ = new QTimer(host_);
        poll_->setInterval(5);
        poll_->setTimerType(Qt::PreciseTimer);
        QObject::connect(poll_, &QTimer::timeout, host_, [this] {
            feed();
            update();
        });
        QObject::connect(sink_, &QAudioSink::stateChanged, host_, [this](QAudio::State) {
            const QAudio::Error error = sink_->error();
            if (error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError) {
                if (healthy_.exchange(false)) audioLog().warn("[preview] the sound output stopped (error {})", static_cast<int>(error));
            }
        });
    }

    // Fills the card's free room from the ring. Silence pads only when the card is
    // about to run dry (under 10 ms left), so a mixer a little late costs no gap and
    // time keeps moving when it is very late.
    void feed() {
        if (io_ == nullptr || sink_ == nullptr || bytesPerFrame_ <= 0) return;
        const qint64 room = std::min<qint64>(sink_->bytesFree(), static_cast<qint64>(scratch_.size())) / bytesPerFrame_;
        if (room <= 0) return;
        const qint64 buffered = std::max<qint64>(sink_->bufferSize() - sink_->bytesFree(), 0) / bytesPerFrame_;
        const qint64 floor = std::clamp<qint64>(sampleRate / 100 - buffered, 0, room);
        std::int64_t fromRing = 0;
        const qint64 frames = reader_->read(scratch_.data(), room, floor, fromRing);
        if (frames <= 0) return;
        const qint64 written = io_->write(scratch_.data(), frames * bytesPerFrame_);
        if (written > 0) handed_ += written / bytesPerFrame_;
        delivered_ += fromRing;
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
    QIODevice* io_ = nullptr;
    QTimer* poll_ = nullptr;
    std::unique_ptr<RingReader> reader_;
    std::vector<char> scratch_;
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
