/*
 * Answers a host's WebRTC offer inside the test process and records what arrives on the data
 * channel. The offer becomes the remote description, its promise asks for an answer, and the
 * answer's promise sets it locally and sends the SDP back to the host. The webrtcbin callbacks run
 * outside the main thread, so texts and bytes are kept under a mutex, the end flag and byte count
 * are atomics, and answers and candidates reach the host through queued calls on the Qt main
 * thread. Those calls are dropped while no host is attached, so attach one before the event loop
 * runs.
 */
#include "test_viewer.hpp"

#include "versions/review/streaming/viewer_peer.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <thread>

namespace kestrova::versions::testing {

// The GStreamer callbacks hold this as a raw pointer without a reference, so it has to stay alive
// until the pipeline is stopped.
struct TestViewer::Shared {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstWebRTCDataChannel* channel = nullptr;
    std::chrono::microseconds delay{};
    bool keep = true;
    mutable std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::size_t> sizes;
    std::string bytes;
    std::atomic<bool> ended{false};
    std::atomic<std::uint64_t> received{0};
    std::function<void(const std::string&)> answer;  // main thread
    std::function<void(const std::string&, int)> ice;  // main thread
};

namespace {

// Queued even if the caller is already on the main thread: the work waits for the event loop and
// never runs inside the signal callback.
void post(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void onText(GstWebRTCDataChannel* channel, gchar* text, gpointer data) {
    auto* s = static_cast<TestViewer::Shared*>(data);
    const std::string t = text != nullptr ? text : "";
    {
        // The text is stored before `ended` is set, so a test that sees ended() also finds the end
        // message in texts().
        std::lock_guard lock(s->mutex);
        s->texts.push_back(t);
    }
    // Text that isn't a JSON object yields an empty type and matches neither branch; it is just
    // recorded.
    const auto type = QJsonDocument::fromJson(QByteArray::fromStdString(t)).object().value(QStringLiteral("type"));
    if (type.toString() == QLatin1String("meta")) {
        gst_webrtc_data_channel_send_string_full(channel, R"({"type":"start"})", nullptr);
    } else if (type.toString() == QLatin1String("end")) {
        s->ended = true;
    }
}

void onData(GstWebRTCDataChannel*, GBytes* data, gpointer user) {
    auto* s = static_cast<TestViewer::Shared*>(user);
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(data, &size));
    if (s->keep) {
        std::lock_guard lock(s->mutex);
        s->sizes.push_back(size);
        s->bytes.append(bytes, size);
    }
    // Counted with or without `keep`, and after the bytes are stored, so the count doesn't run
    // ahead of them.
    s->received += size;
    // Sleeps in the delivering callback to hold back later chunks, but outside the lock, so the
    // getters aren't blocked meanwhile.
    if (s->delay.count() > 0) std::this_thread::sleep_for(s->delay);
}

void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    auto* s = static_cast<TestViewer::Shared*>(data);
    // Takes a reference of its own, which sendText relies on and the destructor gives back.
    s->channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel));
    g_signal_connect(channel, "on-message-string", G_CALLBACK(onText), s);
    g_signal_connect(channel, "on-message-data", G_CALLBACK(onData), s);
}

void onIce(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* s = static_cast<TestViewer::Shared*>(data);
    // Copied because the string belongs to the signal and the queued work runs after it has
    // returned.
    std::string c = candidate != nullptr ? candidate : "";
    post([s, c, mline] {
        if (s->ice) s->ice(c, static_cast<int>(mline));
    });
}

void onAnswerCreated(GstPromise* promise, gpointer data) {
    auto* s = static_cast<TestViewer::Shared*>(data);
    GstWebRTCSessionDescription* answer = nullptr;
    // Without a reply `answer` stays null and the exchange ends here. The structure hands out a
    // copy, so it outlives the promise and is freed below.
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        gst_structure_get(gst_promise_get_reply(promise), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer,
                          nullptr);
    }
    gst_promise_unref(promise);
    if (answer == nullptr) return;
    g_signal_emit_by_name(s->webrtc, "set-local-description", answer, nullptr);
    gchar* text = gst_sdp_message_as_text(answer->sdp);
    std::string sdp = text;
    g_free(text);
    gst_webrtc_session_description_free(answer);
    post([s, sdp] {
        if (s->answer) s->answer(sdp);
    });
}

void onRemoteSet(GstPromise* promise, gpointer data) {
    auto* s = static_cast<TestViewer::Shared*>(data);
    gst_promise_unref(promise);
    // An answer can be made only once the remote offer is applied, hence the call from this
    // promise and not straight after the offer.
    g_signal_emit_by_name(s->webrtc, "create-answer", nullptr,
                          gst_promise_new_with_change_func(onAnswerCreated, s, nullptr));
}

}  // namespace

// `ended_` and `received_` are references into Shared, so `shared_` must stay declared before them
// in the class.
TestViewer::TestViewer(std::chrono::microseconds delayPerChunk, bool keepBytes)
    : shared_(std::make_shared<Shared>()), ended_(shared_->ended), received_(shared_->received) {
    initMediaFramework();
    shared_->delay = delayPerChunk;
    shared_->keep = keepBytes;
    shared_->pipeline = gst_pipeline_new(nullptr);
    shared_->webrtc = gst_element_factory_make("webrtcbin", nullptr);
    // The bin takes ownership of the element, so the destructor releases just the pipeline.
    gst_bin_add(GST_BIN(shared_->pipeline), shared_->webrtc);
    gst_util_set_object_arg(G_OBJECT(shared_->webrtc), "bundle-policy", "max-bundle");
    disablePortMapping(shared_->webrtc);
    g_signal_connect(shared_->webrtc, "on-ice-candidate", G_CALLBACK(onIce), shared_.get());
    g_signal_connect(shared_->webrtc, "on-data-channel", G_CALLBACK(onDataChannel), shared_.get());
    // Started after the signals are connected, so that no candidate or channel is missed.
    gst_element_set_state(shared_->pipeline, GST_STATE_PLAYING);
}

TestViewer::~TestViewer() {
    // Streaming has to stop before the channel reference is dropped, as callbacks may still be
    // using it.
    gst_element_set_state(shared_->pipeline, GST_STATE_NULL);
    if (shared_->channel != nullptr) g_object_unref(shared_->channel);
    gst_object_unref(shared_->pipeline);
}

ViewerEvents TestViewer::eventsForHost() {
    Shared* s = shared_.get();
    // `host_` is read when the call runs, so attach() may follow this method; the host can't exist
    // yet when its events are being made.
    s->answer = [this](const std::string& sdp) {
        if (host_ != nullptr) host_->setRemoteAnswer(sdp);
    };
    s->ice = [this](const std::string& candidate, int mline) {
        if (host_ != nullptr) host_->addIceCandidate(candidate, std::nullopt, mline);
    };
    ViewerEvents events;
    events.offer = [s](const std::string& sdp) {
        GstSDPMessage* message = nullptr;
        if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK) return;
        // The description takes over the parsed message, so freeing it below releases both.
        GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
        g_signal_emit_by_name(s->webrtc, "set-remote-description", offer,
                              gst_promise_new_with_change_func(onRemoteSet, s, nullptr));
        gst_webrtc_session_description_free(offer);
    };
    events.ice = [s](const std::string& candidate, const std::string&, int mline) {
        g_signal_emit_by_name(s->webrtc, "add-ice-candidate", static_cast<guint>(mline), candidate.c_str());
    };
    return events;
}

std::vector<std::string> TestViewer::texts() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->texts;
}

std::vector<std::size_t> TestViewer::chunkSizes() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->sizes;
}

std::string TestViewer::receivedBytes() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->bytes;
}

void TestViewer::sendText(const std::string& text) {
    if (shared_->channel != nullptr) gst_webrtc_data_channel_send_string_full(shared_->channel, text.c_str(), nullptr);
}

}  // namespace kestrova::versions::testing
