/*
 * Serves one proxy file to one remote viewer over a WebRTC data channel, using a pipeline that
 * holds a single webrtcbin element. Opening a peer starts the pipeline, creates the channel and
 * asks for an offer; the offer and the local ICE candidates leave through ViewerEvents, and the
 * viewer's answer and candidates come back through setRemoteAnswer and addIceCandidate. The
 * GStreamer objects live in a reference-counted Shared that callbacks hold only weakly and ignore
 * once it is closed. Offers and candidates are posted to the main thread, while channel callbacks
 * drive the FileStreamer on whichever thread emitted them.
 */
#include "versions/review/streaming/viewer_peer.hpp"

#include "versions/review/streaming/file_streamer.hpp"
#include "ve_core/log.hpp"
#include "ve_core/services.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace kestrova::versions {
namespace {

spdlog::logger& peerLog() { return ve_core::log::logger("kestrova::versions::review"); }

// Left on, the ICE agent asks the local network's router for port mappings, which
// nothing here needs: viewers reach this computer through its own and STUN addresses.
}  // namespace

// The agent is two steps away: webrtcbin's "ice-agent" object, then that object's own "agent"
// property. Each of the later properties is looked up by name first, so an ICE implementation
// lacking one is left alone instead of raising GLib warnings.
void disablePortMapping(void* webrtcbin) {
    auto* webrtc = static_cast<GstElement*>(webrtcbin);
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice == nullptr) return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
        GObject* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent != nullptr) {
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp") != nullptr) {
                g_object_set(agent, "upnp", FALSE, nullptr);
            }
            // g_object_get hands out a new reference for an object property, so the agent here and
            // the wrapper below must each be released.
            g_object_unref(agent);
        }
    } else {
        peerLog().warn("review viewer: cannot reach the ICE agent to turn port mapping off");
    }
    g_object_unref(ice);
}

bool initMediaFramework() {
    // The static's initialiser runs once, even when first callers race, so a failure is remembered
    // too: later calls return false without trying again.
    static const bool ready = [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            peerLog().error("media framework unavailable: {}", error != nullptr ? error->message : "unknown");
            if (error != nullptr) g_error_free(error);
            return false;
        }
        return true;
    }();
    return ready;
}

PeerConfig defaultPeerConfig() { return PeerConfig{ve_core::services::stun_url()}; }

// The state that ViewerPeer and the element's callbacks share, and also the port the FileStreamer
// writes to. It must already be owned by a shared_ptr when post or connect is called, because both
// take weak_from_this.
struct ViewerPeer::Shared final : DataChannelPort, std::enable_shared_from_this<ViewerPeer::Shared> {
    GstElement* pipeline = nullptr;
    // Borrowed: once added to the pipeline the element belongs to it, so the destructor releases
    // only the pipeline.
    GstElement* webrtc = nullptr;
    // An owned reference, filled in by "create-data-channel" and released by the destructor.
    GstWebRTCDataChannel* channel = nullptr;
    std::unique_ptr<FileStreamer> streamer;
    ViewerEvents events;
    // Becomes null when the context object is destroyed, which makes post drop events still in the
    // queue.
    QPointer<QObject> context;
    // Goes from false to true once, in close, and is never reset.
    std::atomic<bool> closed{false};
    std::atomic<std::uint64_t> peak{0};
    // Instance and handler id pairs, kept so that close can disconnect them. They hold no
    // reference; the pipeline and channel keep the instances alive.
    std::vector<std::pair<gpointer, gulong>> handlers;

    ~Shared() override {
        // The streamer was built with this object as its port, so it goes while the port's members
        // still exist.
        streamer.reset();
        // The last reference may go on one of the element's own threads, which its
        // finalisation joins: the release then happens on the main thread.
        auto release = [channel = channel, pipeline = pipeline] {
            // Both pointers were copied into the closure, because a queued release runs after this
            // object is gone.
            if (channel != nullptr) g_object_unref(channel);
            if (pipeline != nullptr) gst_object_unref(pipeline);
        };
        QCoreApplication* app = QCoreApplication::instance();
        if (app != nullptr && QThread::currentThread() != app->thread()) {
            QMetaObject::invokeMethod(app, release, Qt::QueuedConnection);
        } else {
            release();
        }
    }

    bool isOpen() const override {
        if (closed || channel == nullptr) return false;
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        // `state` starts as closed, so a read that sets nothing counts as not open.
        g_object_get(channel, "ready-state", &state, nullptr);
        return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
    }
    std::uint64_t bufferedAmount() const override {
        if (channel == nullptr) return 0;
        guint64 amount = 0;
        g_object_get(channel, "buffered-amount", &amount, nullptr);
        return amount;
    }
    void sendText(const std::string& text) override {
        if (channel == nullptr) return;
        gst_webrtc_data_channel_send_string_full(channel, text.c_str(), nullptr);
    }
    void sendBinary(std::span<const std::byte> bytes) override {
        if (channel == nullptr) return;
        // g_bytes_new copies, so the caller may reuse its buffer as soon as this returns.
        GBytes* data = g_bytes_new(bytes.data(), bytes.size());
        gst_webrtc_data_channel_send_data_full(channel, data, nullptr);
        g_bytes_unref(data);
        const std::uint64_t now = bufferedAmount();
        std::uint64_t seen = peak.load();
        // A failed exchange reloads `seen`, so the loop ends once the peak is at least `now`. With
        // a peak of 100 and `now` at 150, another thread storing 200 makes the exchange fail,
        // `seen` becomes 200 and the larger value stands.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }

    // Runs `work` on the main thread while the peer is open and its context lives.
    void post(std::function<void(Shared&)> work);
    void connect(gpointer instance, const char* signal, GCallback callback);
};

namespace {

using SharedRef = std::weak_ptr<ViewerPeer::Shared>;

// Turns a callback's user data into a strong reference, or null once the peer is closed or gone.
// Holding the result keeps Shared alive for the whole callback, and may make the callback's thread
// the one that drops the last reference.
std::shared_ptr<ViewerPeer::Shared> lockShared(gpointer data) {
    auto peer = static_cast<SharedRef*>(data)->lock();
    return peer && !peer->closed ? peer : nullptr;
}

// Two deleters for one type, since GLib passes a closure to a signal's notify but only the data to
// a promise's.
void freeRef(gpointer data, GClosure*) { delete static_cast<SharedRef*>(data); }
void freeRefPlain(gpointer data) { delete static_cast<SharedRef*>(data); }

void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto peer = lockShared(data);
    if (!peer || candidate == nullptr) return;
    // Copied because the signal's string is only lent for this call, while the posted work runs
    // later.
    std::string text(candidate);
    peer->post([text = std::move(text), mline](ViewerPeer::Shared& p) {
        // The element gives no media id; with one bundled line it is "0".
        if (p.events.ice) p.events.ice(text, "0", static_cast<int>(mline));
    });
}

void onLocalDescriptionSet(GstPromise* promise, gpointer data) {
    // Sent whatever the outcome: the viewer may still answer.
    auto* holder = static_cast<std::pair<SharedRef, std::string>*>(data);
    if (auto peer = holder->first.lock(); peer && !peer->closed) {
        peer->post([sdp = holder->second](ViewerPeer::Shared& p) {
            if (p.events.offer) p.events.offer(sdp);
        });
    }
    // Kept last: the promise's notify deletes `holder`, so nothing may touch it after this.
    gst_promise_unref(promise);
}

void freeOfferHolder(gpointer data) { delete static_cast<std::pair<SharedRef, std::string>*>(data); }

// First half of the offer's path: takes the offer from the reply and sets it as the local
// description. The text reaches the application only when that second promise calls
// onLocalDescriptionSet.
void onOfferCreated(GstPromise* promise, gpointer data) {
    auto peer = lockShared(data);
    GstWebRTCSessionDescription* offer = nullptr;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        const GstStructure* reply = gst_promise_get_reply(promise);
        if (reply != nullptr && gst_structure_has_field(reply, "offer")) {
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
        }
    }
    // The offer was copied out of the reply and outlives the promise, but `data` may be freed with
    // it, which is why the peer is locked at the top.
    gst_promise_unref(promise);
    if (offer == nullptr) {
        if (peer) peerLog().warn("review viewer: no offer was produced");
        return;
    }
    if (peer) {
        gchar* text = gst_sdp_message_as_text(offer->sdp);
        auto* holder = new std::pair<SharedRef, std::string>(peer, text != nullptr ? text : "");
        g_free(text);
        GstPromise* set = gst_promise_new_with_change_func(onLocalDescriptionSet, holder, freeOfferHolder);
        g_signal_emit_by_name(peer->webrtc, "set-local-description", offer, set);
    }
    gst_webrtc_session_description_free(offer);
}

// The channel callbacks call the streamer directly, without post. It is null when the proxy had no
// path, so each of them checks it.
void onChannelOpen(GstWebRTCDataChannel*, gpointer data) {
    if (auto peer = lockShared(data); peer && peer->streamer) peer->streamer->channelOpened();
}

void onChannelText(GstWebRTCDataChannel*, gchar* text, gpointer data) {
    if (auto peer = lockShared(data); peer && peer->streamer && text != nullptr) peer->streamer->textReceived(text);
}

void onChannelLow(GstWebRTCDataChannel*, gpointer data) {
    if (auto peer = lockShared(data); peer && peer->streamer) peer->streamer->bufferedAmountLow();
}

}  // namespace

// Queued even when the caller is already on the main thread, so an event handler never runs inside
// the call that posted it.
void ViewerPeer::Shared::post(std::function<void(Shared&)> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    // Held weakly: a queued event of a peer closed meanwhile does nothing.
    SharedRef weak = weak_from_this();
    QMetaObject::invokeMethod(
        app,
        [weak, work = std::move(work)] {
            // This strong reference lasts until `work` returns, so a handler may destroy its
            // ViewerPeer without pulling Shared away beneath itself.
            auto peer = weak.lock();
            if (!peer || peer->closed || !peer->context) return;
            work(*peer);
        },
        Qt::QueuedConnection);
}

void ViewerPeer::Shared::connect(gpointer instance, const char* signal, GCallback callback) {
    // Each handler gets its own weak reference, deleted by freeRef when the handler goes. A strong
    // one would form a cycle, with the element keeping alive the state that owns its pipeline.
    auto* ref = new SharedRef(weak_from_this());
    const gulong id = g_signal_connect_data(instance, signal, callback, ref, freeRef, GConnectFlags{});
    handlers.emplace_back(instance, id);
}

// The order matters: webrtcbin creates channels only once it has left the NULL state, and the
// channel must exist before the offer is created for the offer to describe it.
std::unique_ptr<ViewerPeer> ViewerPeer::open(const PeerConfig& config, const ProxyFile& proxy, ViewerEvents events,
                                             QObject* context) {
    if (!initMediaFramework()) return nullptr;
    auto shared = std::make_shared<Shared>();
    shared->events = std::move(events);
    shared->context = context;
    shared->pipeline = gst_pipeline_new(nullptr);
    shared->webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (shared->pipeline == nullptr || shared->webrtc == nullptr) {
        peerLog().error("review viewer: the WebRTC element is missing (gstreamer1.0-plugins-bad, gstreamer1.0-nice)");
        // The element never joined the pipeline, so it has to be released by hand here.
        if (shared->webrtc != nullptr) gst_object_unref(shared->webrtc);
        shared->webrtc = nullptr;
        return nullptr;
    }
    gst_bin_add(GST_BIN(shared->pipeline), shared->webrtc);  // the pipeline owns it now
    gst_util_set_object_arg(G_OBJECT(shared->webrtc), "bundle-policy", "max-bundle");
    if (config.stunServer) g_object_set(shared->webrtc, "stun-server", config.stunServer->c_str(), nullptr);
    disablePortMapping(shared->webrtc);
    shared->connect(shared->webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate));

    if (gst_element_set_state(shared->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        peerLog().error("review viewer: the peer pipeline did not start");
        // The temporary peer runs the normal teardown, since a pipeline must be back in NULL
        // before its last reference goes.
        ViewerPeer(shared).close();
        return nullptr;
    }
    // Chunks carry file bytes and no position, so the viewer depends on receiving them in order.
    GstStructure* options = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
    g_signal_emit_by_name(shared->webrtc, "create-data-channel", "file", options, &shared->channel);
    gst_structure_free(options);
    if (shared->channel != nullptr) {
        // The cast matters: g_object_set reads its variadic arguments at the property's width,
        // which is 64 bits here.
        g_object_set(shared->channel, "buffered-amount-low-threshold", static_cast<guint64>(FileStreamer::lowWater),
                     nullptr);
        if (!proxy.path.empty()) {
            shared->streamer = std::make_unique<FileStreamer>(*shared, proxy.path, proxy.duration);
        }
        // Connected after the streamer is set, so the first callback already finds it.
        shared->connect(shared->channel, "on-open", G_CALLBACK(onChannelOpen));
        shared->connect(shared->channel, "on-message-string", G_CALLBACK(onChannelText));
        shared->connect(shared->channel, "on-buffered-amount-low", G_CALLBACK(onChannelLow));
    }
    GstPromise* promise = gst_promise_new_with_change_func(onOfferCreated, new SharedRef(shared), freeRefPlain);
    g_signal_emit_by_name(shared->webrtc, "create-offer", nullptr, promise);
    return std::unique_ptr<ViewerPeer>(new ViewerPeer(std::move(shared)));
}

ViewerPeer::ViewerPeer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

ViewerPeer::~ViewerPeer() { close(); }

// An answer that does not parse is dropped without a word. The description takes over the parsed
// message, so freeing `answer` frees both.
void ViewerPeer::setRemoteAnswer(const std::string& sdp) {
    if (!shared_ || shared_->closed) return;
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || message == nullptr) return;
    GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    g_signal_emit_by_name(shared_->webrtc, "set-remote-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
}

void ViewerPeer::addIceCandidate(const std::string& candidate, const std::optional<std::string>&, int mline) {
    // A negative index is refused because the unsigned cast would turn -1 into 4294967295. The
    // media id is ignored; the line index alone places the candidate.
    if (!shared_ || shared_->closed || mline < 0) return;
    g_signal_emit_by_name(shared_->webrtc, "add-ice-candidate", static_cast<guint>(mline), candidate.c_str());
}

void ViewerPeer::close() {
    // The exchange lets one caller through, so the destructor may follow an explicit close.
    if (!shared_ || shared_->closed.exchange(true)) return;
    for (const auto& [instance, id] : shared_->handlers) g_signal_handler_disconnect(instance, id);
    shared_->handlers.clear();
    if (shared_->pipeline != nullptr) gst_element_set_state(shared_->pipeline, GST_STATE_NULL);
}

std::uint64_t ViewerPeer::bufferedAmount() const { return shared_ ? shared_->bufferedAmount() : 0; }
// Still readable after close, as Shared lives as long as this peer holds it.
std::uint64_t ViewerPeer::peakBufferedAmount() const { return shared_ ? shared_->peak.load() : 0; }

std::unique_ptr<ViewerConnection> ViewerPeerFactory::open(const ProxyFile& proxy, ViewerEvents events) {
    // If the context is already gone this passes null, and post then drops each event of the new
    // peer.
    return ViewerPeer::open(config_, proxy, std::move(events), context_.data());
}

}  // namespace kestrova::versions
