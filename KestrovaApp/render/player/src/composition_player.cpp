#include "render/player/composition_player.hpp"

#include "render/composition/built_composition.hpp"
#include "render/composition/comp_instruction.hpp"
#include "render/composition/video_composition.hpp"
#include "render/frames/transition_compositor.hpp"
#include "render/player/layer_reader.hpp"
#include "render/player/playback_mixer.hpp"
#include "render/player/track_prefetcher.hpp"
#include "ve_core/log.hpp"

#include <QMetaObject>
#include <QThread>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace kestrova::render {

namespace {

using editor_model::CompositionHandle;
using editor_model::PreviewPlayer;

constexpr std::int64_t ticksPerFrame = PreviewPlayer::timescale / CompositionPlayer::framesPerSecond;
// How often a playing player looks at its clock when the frame has not changed.
constexpr auto pollPeriod = std::chrono::milliseconds(2);

spdlog::logger& playerLog() { return ve_core::log::logger("kestrova::render::player"); }

std::shared_ptr<const BuiltComposition> builtOf(const CompositionHandle& handle) {
    return std::dynamic_pointer_cast<const BuiltComposition>(handle);
}

double durationOf(const BuiltComposition* built) {
    if (built == nullptr || !built->composition) return 0;
    return std::max(built->composition->duration.seconds(), 0.0);
}

// The last frame whose time lies inside the composition, so the end holds it.
std::int64_t lastFrameIndex(const BuiltComposition* built) {
    const double d = durationOf(built);
    const auto frames = static_cast<std::int64_t>(std::ceil(d * CompositionPlayer::framesPerSecond - 1e-9));
    return std::max<std::int64_t>(frames - 1, 0);
}

std::int64_t frameIndexAtTicks(std::int64_t ticks) { return ticks <= 0 ? 0 : ticks / ticksPerFrame; }

std::int64_t ticksOf(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return std::llround(std::min(seconds, 1e12) * PreviewPlayer::timescale);
}

}  // namespace

struct CompositionPlayer::Shared {
    std::shared_ptr<PlaybackClock> clock;
    std::shared_ptr<AudioClock> audioClock;  // the same clock when it is the card's
    std::shared_ptr<AudioOutput> audio;
    CompositionPlayer* owner = nullptr;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;

    std::optional<ItemId> item;
    std::shared_ptr<const BuiltComposition> built;
    ItemId nextItem = 1;
    std::uint64_t version = 0;  // moves with every new item or look: the screen is redrawn

    bool playing = false;
    double anchorPosition = 0;  // seconds of the item at anchorClock
    double anchorClock = 0;

    std::uint64_t seekSerial = 0;
    std::optional<std::int64_t> pendingSeek;
    std::function<void(bool)> pendingCompletion;

    VideoFrameHandle newest;
    std::int64_t shownIndex = -1;  // of `newest`, or of the frame drawn for a seek or redraw
    // Frames drawn ahead while playing, in order, waiting for their time.
    struct Ready {
        std::int64_t index;
        std::optional<ItemId> item;
        PooledFrame frame;
    };
    std::deque<Ready> ready;
    bool deliveryPosted = false;
    std::int64_t dropped = 0;
    std::int64_t presented = 0;
    QSize target;

    // Moves whenever the sound must start again from audioStart (play, seek, new item).
    std::uint64_t audioSerial = 0;
    double audioStart = 0;

    // Files already reported for the item, by the picture or the sound side.
    std::mutex failureMutex;
    std::optional<ItemId> failureItem;
    std::set<std::string> reported;

    std::thread worker;
    std::thread mixer;
    std::thread presenter;

    // Under the lock.
    double position() const {
        const double end = durationOf(built.get());
        double p = anchorPosition;
        if (playing) p += clock->now() - anchorClock;
        return std::clamp(p, 0.0, end);
    }

    void post(std::function<void()> work) const {
        QMetaObject::invokeMethod(owner, std::move(work), Qt::QueuedConnection);
    }

    // Under the lock: the sound starts again from where the picture stands.
    void restartSound() {
        ++audioSerial;
        audioStart = position();
    }

    void reportFailure(std::optional<ItemId> id, const std::string& path, const std::string& reason) {
        std::lock_guard lock(failureMutex);
        if (id != failureItem) {
            failureItem = id;
            reported.clear();
        }
        if (!reported.insert(path).second) return;
        playerLog().warn("[preview] cannot play {}: {}", std::filesystem::path(path).filename().string(), reason);
    }

    void run();
    void runMixer();
    void runPresenter();

    // Under the lock: hands a frame to the screen.
    void present(PooledFrame frame, std::int64_t index, std::optional<ItemId> id) {
        newest = std::make_shared<PlayerFrame>(PlayerFrame{std::move(frame), index, id.value_or(0)});
        shownIndex = index;
        ++presented;
        if (!deliveryPosted) {
            deliveryPosted = true;
            post([owner = owner] { owner->deliver(); });
        }
    }

    static double deadlineOf(std::int64_t index) {
        return (static_cast<double>(index) + 0.5) / CompositionPlayer::framesPerSecond;
    }
};

namespace {

// What the worker keeps between frames of one item.
struct Drawing {
    std::function<void(std::optional<PreviewPlayer::ItemId>, const std::string&, const std::string&)> report;
    std::map<TrackId, std::unique_ptr<TrackPrefetcher>> tracks;
    std::optional<PreviewPlayer::ItemId> item;
    std::shared_ptr<const Composition> composition;
    TransitionCompositor compositor{CompositionPlayer::framePoolSize};

    void switchTo(std::optional<PreviewPlayer::ItemId> id, const std::shared_ptr<const Composition>& c) {
        if (id == item && c == composition) return;
        item = id;
        composition = c;
        // A new item decodes its tracks afresh; a look change keeps the same tracks
        // and so never comes here.
        tracks.clear();
        if (!c) return;
        for (const Track& t : c->tracks) {
            if (t.type != MediaType::video) continue;
            tracks[t.id] = std::make_unique<TrackPrefetcher>(
                c, t.id, CompositionPlayer::framesPerSecond,
                [this, id](const std::string& path, const std::string& reason) { report(id, path, reason); });
        }
    }

    // `giveUp` ends a wait for a picture: that layer is then left out.
    std::optional<PooledFrame> draw(const std::shared_ptr<const BuiltComposition>& built, std::int64_t index,
                                    QSize target, const std::function<bool()>& giveUp) {
        static const auto fallback = std::make_shared<const VideoComposition>();
        static const auto noClips = std::make_shared<const CompInstruction>();
        std::shared_ptr<const VideoComposition> video =
            built->look && built->look->video ? built->look->video : fallback;
        const double t = static_cast<double>(index) / CompositionPlayer::framesPerSecond;
        const CompInstruction* instruction = video->instructionAt(t);
        std::shared_ptr<const CompInstruction> held =
            instruction != nullptr ? std::shared_ptr<const CompInstruction>(video, instruction) : noClips;
        double scale = 1;
        const int w = std::max(video->renderWidth, 1);
        const int h = std::max(video->renderHeight, 1);
        if (target.width() > 0 && target.height() > 0) {
            scale = std::min({1.0, static_cast<double>(target.width()) / w, static_cast<double>(target.height()) / h});
        }
        CompositorRequest request;
        request.composition = video;
        request.instruction = held;
        request.compositionTime = t;
        request.scale = scale;
        // Every track starts on its picture at once; the compositor then takes them in turn.
        for (auto& [id, track] : tracks) track->prepare(index);
        request.sourceFrame = [&](TrackId id) -> SourceFrame {
            auto found = tracks.find(id);
            if (found == tracks.end()) return {};
            return SourceFrame{found->second->frameAt(index, giveUp), {}};
        };
        auto out = compositor.render(request);
        if (!out.has_value()) return std::nullopt;
        return std::move(*out);
    }
};

}  // namespace

void CompositionPlayer::Shared::run() {
    pthread_setname_np(pthread_self(), "kestrova.player");
    Drawing drawing;
    drawing.report = [this](std::optional<ItemId> id, const std::string& path, const std::string& reason) {
        reportFailure(id, path, reason);
    };
    std::uint64_t lastVersion = ~std::uint64_t{0};
    // Output buffers are made on first use, and a large one takes long enough to
    // make that a look change or the first frames of playback would miss their time.
    // While idle, the worker draws throwaway frames, holding them, until the pool has
    // made every buffer but the one on screen; the first throwaway buffer is what a
    // redraw beside the frame on screen takes.
    constexpr std::size_t warmFrames = CompositionPlayer::framePoolSize - 1;
    std::vector<PooledFrame> warming;
    QSize warmedFor(-1, -1);     // the view size asked
    QSize warmedCanvas(-1, -1);  // and the canvas, which together size the pool
    const auto canvasOf = [](const BuiltComposition& b) {
        return b.look && b.look->video ? QSize(b.look->video->renderWidth, b.look->video->renderHeight) : QSize();
    };

    for (;;) {
        enum class Work { seek, redraw, play, warm } work;
        std::shared_ptr<const BuiltComposition> item;
        std::optional<ItemId> itemId;
        std::uint64_t version = 0;
        std::uint64_t serial = 0;
        std::int64_t index = 0;
        std::function<void(bool)> completion;
        QSize size;
        bool wasPlaying = false;
        {
            std::unique_lock lock(mutex);
            if (stopping) return;
            if (pendingSeek) {
                work = Work::seek;
                index = frameIndexAtTicks(*pendingSeek);
                serial = seekSerial;
                completion = std::move(pendingCompletion);
                pendingCompletion = nullptr;
                pendingSeek.reset();
            } else if (built && this->version != lastVersion) {
                work = Work::redraw;
                index = frameIndexAtTicks(ticksOf(position()));
            } else if (built && !playing && shownIndex >= 0 &&
                       !(warmedFor == target && warmedCanvas == canvasOf(*built))) {
                work = Work::warm;
                index = shownIndex;
            } else if (built && (playing || shownIndex >= 0) && ready.size() < renderAhead &&
                       (ready.empty() ? shownIndex : ready.back().index) < lastFrameIndex(built.get())) {
                // Frames are drawn up to renderAhead ahead of the one on screen and
                // shown by the presenter when the clock reaches them; frames the
                // clock already passed are skipped. A paused player draws them too,
                // so playback starts with them ready.
                const std::int64_t last = lastFrameIndex(built.get());
                const std::int64_t now = std::min(frameIndexAtTicks(ticksOf(position())), last);
                const std::int64_t behind = ready.empty() ? shownIndex : ready.back().index;
                index = std::min(std::max(behind + 1, now), last);
                if (playing && behind >= 0 && index > behind + 1) dropped += index - behind - 1;
                work = Work::play;
                wasPlaying = playing;
            } else if (built && playing) {
                wake.wait_for(lock, pollPeriod);
                continue;
            } else {
                warming.clear();
                wake.wait(lock);
                continue;
            }
            if (work != Work::warm) warming.clear();
            item = built;
            itemId = this->item;
            version = this->version;
            size = target;
        }

        // A wait for a picture ends when what it was for is over.
        const std::function<bool()> giveUp = [&, this] {
            std::lock_guard lock(mutex);
            if (stopping) return true;
            if (work == Work::seek) return serial != seekSerial;
            if (pendingSeek) return true;
            if (work == Work::play) {
                // The last frame is drawn however late: the end holds it.
                const bool late = playing && position() > deadlineOf(index) &&
                                  (!item || index < lastFrameIndex(item.get()));
                return playing != wasPlaying || this->version != version || late;
            }
            return false;
        };

        std::optional<PooledFrame> frame;
        if (item) {
            index = std::min(index, lastFrameIndex(item.get()));
            drawing.switchTo(itemId, item->composition);
            frame = drawing.draw(item, index, size, giveUp);
        }
        if (work == Work::warm) {
            if (frame) warming.push_back(std::move(*frame));
            if (!frame || warming.size() >= warmFrames) {
                warming.clear();
                warmedFor = size;
                warmedCanvas = canvasOf(*item);
            }
            continue;
        }

        std::unique_lock lock(mutex);
        if (stopping) return;
        if (work == Work::play) {
            // Drawn for a playback that went elsewhere meanwhile: thrown away.
            if ((wasPlaying && !playing) || pendingSeek || this->version != version || itemId != this->item) continue;
            const std::int64_t behind = ready.empty() ? shownIndex : ready.back().index;
            if (!frame || index <= behind) {
                if (!frame && playing) ++dropped;
                if (!frame) shownIndex = std::max(shownIndex, index);
                continue;
            }
            ready.push_back(Ready{index, itemId, std::move(*frame)});
            wake.notify_all();
            continue;
        }
        lastVersion = version;
        const bool seekCurrent = work == Work::seek && serial == seekSerial;
        const bool show = frame.has_value() && (work != Work::seek || seekCurrent) && itemId == this->item;
        if (show) {
            ready.clear();
            present(std::move(*frame), index, itemId);
        } else if (work != Work::seek || seekCurrent) {
            shownIndex = index;
        }
        // After the frame's hand-over, so a completed seek finds its frame on screen.
        if (completion) post([completion = std::move(completion), seekCurrent] { completion(seekCurrent); });
    }
}

void CompositionPlayer::Shared::runPresenter() {
    pthread_setname_np(pthread_self(), "kestrova.present");
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (!playing || ready.empty() || !built) {
            wake.wait_for(lock, pollPeriod);
            continue;
        }
        const std::int64_t now = frameIndexAtTicks(ticksOf(position()));
        const std::int64_t last = lastFrameIndex(built.get());
        Ready& front = ready.front();
        if (now < front.index && front.index <= last) {
            wake.wait_for(lock, pollPeriod);
            continue;
        }
        Ready next = std::move(front);
        ready.pop_front();
        // A frame shown after its time plus half a frame is late: the clock never
        // waits for pictures, so it is not shown.
        if (position() > deadlineOf(next.index) + 1e-9 && next.index < last) {
            ++dropped;
            shownIndex = std::max(shownIndex, next.index);
        } else if (next.item == item) {
            present(std::move(next.frame), next.index, next.item);
        }
        wake.notify_all();
    }
}

void CompositionPlayer::Shared::runMixer() {
    pthread_setname_np(pthread_self(), "kestrova.mixer");
    std::unique_ptr<PlaybackMixer> mixer;
    std::optional<ItemId> mixerItem;
    std::shared_ptr<const AudioMix> mixerMix;
    std::uint64_t seenSerial = ~std::uint64_t{0};
    double at = 0;
    std::vector<float> block(PlaybackMixer::blockFrames * 2);
    AudioRing& ring = audio->ring();

    for (;;) {
        std::shared_ptr<const BuiltComposition> item;
        std::optional<ItemId> id;
        bool restart = false;
        {
            std::unique_lock lock(mutex);
            if (stopping) return;
            if (!playing || !built) {
                wake.wait_for(lock, std::chrono::milliseconds(20));
                continue;
            }
            if (ring.writable() < PlaybackMixer::blockFrames && audioSerial == seenSerial) {
                // The ring holds about 100 ms; look again when some has been played.
                wake.wait_for(lock, std::chrono::milliseconds(5));
                continue;
            }
            item = built;
            id = this->item;
            if (audioSerial != seenSerial) {
                seenSerial = audioSerial;
                at = audioStart;
                restart = true;
            }
        }
        // What was mixed for another time must not be heard.
        if (restart) ring.discardWritten();
        auto mix = item->look ? item->look->audio : nullptr;
        if (!mixer || mixerItem != id) {
            mixer = std::make_unique<PlaybackMixer>(item, [this, id](const std::string& path, const std::string& reason) {
                reportFailure(id, path, reason);
            });
            mixerItem = id;
            mixerMix = mix;
        } else if (mix != mixerMix) {
            mixer->setMix(mix);
            mixerMix = mix;
        }
        mixer->mix(at, PlaybackMixer::blockFrames, block.data());
        ring.write(block.data(), PlaybackMixer::blockFrames);
        at += static_cast<double>(PlaybackMixer::blockFrames) / AudioOutput::sampleRate;
    }
}

CompositionPlayer::CompositionPlayer(Options options, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    qRegisterMetaType<VideoFrameHandle>();
    shared_->audio = options.audio ? std::move(options.audio) : std::shared_ptr<AudioOutput>(makeSystemAudioOutput());
    if (options.clock) {
        shared_->clock = std::move(options.clock);
    } else if (shared_->audio->audible() && shared_->audio->healthy()) {
        shared_->clock = std::make_shared<AudioClock>(shared_->audio, std::make_shared<MonotonicClock>());
    } else {
        shared_->clock = std::make_shared<MonotonicClock>();
    }
    shared_->audioClock = std::dynamic_pointer_cast<AudioClock>(shared_->clock);
    shared_->owner = this;
    shared_->anchorClock = shared_->clock->now();
    shared_->worker = std::thread([s = shared_.get()] { s->run(); });
    shared_->mixer = std::thread([s = shared_.get()] { s->runMixer(); });
    shared_->presenter = std::thread([s = shared_.get()] { s->runPresenter(); });
}

CompositionPlayer::~CompositionPlayer() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->pendingCompletion = nullptr;
    }
    shared_->wake.notify_all();
    if (shared_->worker.joinable()) shared_->worker.join();
    if (shared_->mixer.joinable()) shared_->mixer.join();
    if (shared_->presenter.joinable()) shared_->presenter.join();
    shared_->ready.clear();
    shared_->audio->stop();
}

void CompositionPlayer::deliver() {
    VideoFrameHandle frame;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->deliveryPosted = false;
        frame = shared_->newest;
    }
    if (!frame || frame == latest_) return;
    latest_ = frame;
    emit frameReady(latest_);
}

std::optional<PreviewPlayer::ItemId> CompositionPlayer::currentItem() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->item;
}

void CompositionPlayer::replaceCurrentItem(const CompositionHandle& composition) {
    auto built = builtOf(composition);
    std::lock_guard lock(shared_->mutex);
    const double at = shared_->position();
    if (built && built->composition) {
        shared_->item = shared_->nextItem++;
        shared_->built = std::move(built);
    } else {
        shared_->item.reset();
        shared_->built.reset();
    }
    // The new item starts where the old one stood; the session seeks it right after.
    shared_->anchorPosition = std::clamp(at, 0.0, durationOf(shared_->built.get()));
    shared_->anchorClock = shared_->clock->now();
    shared_->restartSound();
    ++shared_->version;
    shared_->ready.clear();
    shared_->wake.notify_all();
}

void CompositionPlayer::applyLook(const CompositionHandle& look) {
    auto next = builtOf(look);
    if (!next || !next->composition) return;
    std::lock_guard lock(shared_->mutex);
    if (!shared_->item || !shared_->built) return;
    if (sameStructure(*shared_->built->composition, *next->composition)) {
        // The tracks stay (and with them the open decoders); only the drawing and
        // the mix change, from the next frame on.
        shared_->built = std::make_shared<const BuiltComposition>(shared_->built->composition, next->look);
    } else {
        // Another track layout: the look cannot fit these tracks, so the new
        // composition comes in as a rebuild would, keeping position and play state.
        const double at = shared_->position();
        shared_->item = shared_->nextItem++;
        shared_->built = std::move(next);
        shared_->anchorPosition = std::clamp(at, 0.0, durationOf(shared_->built.get()));
        shared_->anchorClock = shared_->clock->now();
        shared_->restartSound();
    }
    ++shared_->version;
    shared_->ready.clear();
    shared_->wake.notify_all();
}

void CompositionPlayer::seekExact(std::int64_t ticks, std::function<void()> done) {
    seek(ticks, [done = std::move(done)](bool) {
        if (done) done();
    });
}

void CompositionPlayer::seek(std::int64_t ticks, std::function<void(bool)> completion) {
    std::function<void(bool)> superseded;
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->seekSerial;
        superseded = std::move(shared_->pendingCompletion);
        shared_->pendingCompletion = nullptr;
        const double end = durationOf(shared_->built.get());
        const double target = std::clamp(static_cast<double>(std::max<std::int64_t>(ticks, 0)) / timescale, 0.0,
                                          shared_->built ? end : 0.0);
        shared_->anchorPosition = target;
        shared_->anchorClock = shared_->clock->now();
        shared_->restartSound();
        shared_->ready.clear();
        if (shared_->built) {
            shared_->pendingSeek = ticksOf(target);
            shared_->pendingCompletion = std::move(completion);
            completion = nullptr;
        }
    }
    shared_->wake.notify_all();
    if (superseded) shared_->post([superseded = std::move(superseded)] { superseded(false); });
    // Without an item there is nothing to bring to the time.
    if (completion) shared_->post([completion = std::move(completion)] { completion(true); });
}

void CompositionPlayer::play() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->playing) return;
    shared_->anchorPosition = shared_->position();
    if (shared_->audioClock) shared_->audioClock->setRunning(true);
    shared_->anchorClock = shared_->clock->now();
    shared_->playing = true;
    shared_->restartSound();
    shared_->audio->start();
    shared_->wake.notify_all();
}

void CompositionPlayer::pause() {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->playing) return;
    shared_->anchorPosition = shared_->position();
    shared_->anchorClock = shared_->clock->now();
    shared_->playing = false;
    shared_->ready.clear();
    shared_->audio->stop();
    if (shared_->audioClock) shared_->audioClock->setRunning(false);
    shared_->wake.notify_all();
}

double CompositionPlayer::currentTime() const {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->item) return 0;
    return shared_->position();
}

double CompositionPlayer::rate() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->playing ? 1.0 : 0.0;
}

double CompositionPlayer::duration() const {
    std::lock_guard lock(shared_->mutex);
    return durationOf(shared_->built.get());
}

std::int64_t CompositionPlayer::droppedFrames() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->dropped;
}

std::int64_t CompositionPlayer::presentedFrames() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->presented;
}

VideoFrameHandle CompositionPlayer::latestFrame() const { return latest_; }

void CompositionPlayer::setTargetSize(QSize pixels) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->target == pixels) return;
    shared_->target = pixels;
    ++shared_->version;
    shared_->ready.clear();
    shared_->wake.notify_all();
}

}  // namespace kestrova::render
