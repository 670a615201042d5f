// The streaming call of the one HTTP client: the same prepared transfer as every
// other request, with the body handed to the caller instead of collected.
#include <algorithm>
#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "transfer.hpp"
#include "ve_core/http/client.hpp"

namespace ve_core::http {
namespace {

// What the libcurl callbacks and stream_blocking share during one call. stopped means a handler
// returned false, cancelled that the caller's flag was seen; either can come with an error code
// from libcurl, so both are looked at before that code.
struct StreamState {
    StreamHandlers handlers;
    const std::atomic<bool>* cancel = nullptr;
    int status = 0;
    std::vector<Header> headers;
    bool head_delivered = false;
    bool stopped = false;
    bool cancelled = false;
    std::uint64_t body_bytes = 0;
};

std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Runs on_head at most once: the flag is set before the call, so a handler that refuses the head
// is not asked again. Without a handler the head counts as accepted.
bool deliver_head(StreamState& st) {
    if (st.head_delivered) return true;
    st.head_delivered = true;
    if (st.handlers.on_head && !st.handlers.on_head(st.status, st.headers)) {
        st.stopped = true;
        return false;
    }
    return true;
}

std::size_t on_stream_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* st = static_cast<StreamState*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        st->headers.clear();
        st->status = 0;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // HTTP/1.1 200 OK has its space at 8, so the three characters from 9 give 200. If they
            // are no number, status stays 0.
            std::string_view code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), st->status);
        }
        return n;
    }
    if (trim(line).empty()) {
        // The end of a head: interim 1xx replies are followed by the real one.
        if (st->status >= 200 && !deliver_head(*st)) return 0;
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    st->headers.push_back(Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return n;
}

std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* st = static_cast<StreamState*>(user);
    const std::size_t n = size * count;
    // Makes sure the handler sees the head before any body bytes. Returning 0 makes libcurl abort
    // the transfer.
    if (!deliver_head(*st)) return 0;
    if (st->handlers.on_chunk && !st->handlers.on_chunk(std::string_view(data, n))) {
        st->stopped = true;
        return 0;
    }
    // Counted after the handler took the chunk: with two chunks of 1000 bytes accepted and a third
    // refused, the outcome says 2000.
    st->body_bytes += n;
    return n;
}

// A non-zero return aborts the transfer, so a cancel is also noticed while data keeps flowing
// inside curl_multi_perform.
int on_stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* st = static_cast<StreamState*>(user);
    if (st->cancel != nullptr && st->cancel->load()) {
        st->cancelled = true;
        return 1;
    }
    return 0;
}

// The easy handle belongs to the Transfer and is just detached here, before the multi handle is
// cleaned up. stream_blocking declares this object after the Transfer, so it is destroyed first.
struct MultiHandle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    ~MultiHandle() {
        if (multi != nullptr) {
            if (easy != nullptr) curl_multi_remove_handle(multi, easy);
            curl_multi_cleanup(multi);
        }
    }
};

}  // namespace

ve_core::expected<StreamOutcome, HttpError> HttpClient::stream_blocking(HttpRequest request, StreamHandlers handlers,
                                                                        StreamOptions stream) const {
    HttpClientOptions options = options_;
    // Both limits go, since a total time limit would cut off a long but healthy stream; the
    // connect and low-speed limits below take over.
    options.timeout.reset();
    request.timeout.reset();
    auto prepared = detail::prepare(std::move(request), options);
    if (!prepared) return ve_core::unexpected(prepared.error());
    detail::Transfer& t = **prepared;
    CURL* e = t.easy;

    StreamState st;
    st.handlers = std::move(handlers);
    st.cancel = stream.cancel;
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(stream.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, stream.low_speed_bytes);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stream.low_speed_time.count()));
    // These replace the callbacks set by prepare, so the body is not collected and the reply size
    // cap is not applied. st stays valid for them because m, declared later, detaches the handle
    // before st is destroyed.
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_stream_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_stream_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_stream_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &st);
    // libcurl skips the progress callback unless this is turned off.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

    // Driven through a multi handle so the cancel flag is looked at every 100 ms
    // even while nothing arrives.
    MultiHandle m;
    m.multi = curl_multi_init();
    if (m.multi == nullptr) return ve_core::unexpected(HttpError::send("could not create a transfer"));
    if (curl_multi_add_handle(m.multi, e) != CURLM_OK) {
        return ve_core::unexpected(HttpError::send("could not start a transfer"));
    }
    // Set only after a successful add, so the destructor never removes a handle that was not
    // added.
    m.easy = e;
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(m.multi, &running) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
        int queued = 0;
        bool done = false;
        // The transfer's result comes from its DONE message; the return value of
        // curl_multi_perform tells only about the multi handle.
        while (CURLMsg* msg = curl_multi_info_read(m.multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                code = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        if (stream.cancel != nullptr && stream.cancel->load()) {
            st.cancelled = true;
            break;
        }
        curl_multi_poll(m.multi, nullptr, 0, 100, nullptr);
    }

    if (t.head_hook && !t.head.empty()) t.head_hook(t.head);
    if (st.cancelled) return ve_core::unexpected(HttpError::send("the request was cancelled"));
    // A handler that stops is a normal outcome, though libcurl reports the refused data as an
    // error.
    if (st.stopped) return StreamOutcome{st.status, st.body_bytes, true};
    const std::string where = fmt::format("{}://{}", t.origin.scheme, t.origin.host);
    // With no total limit set, this means that connecting took too long or the stream was too
    // slow.
    if (code == CURLE_OPERATION_TIMEDOUT) return ve_core::unexpected(HttpError::timeout(where));
    if (code != CURLE_OK) {
        std::string detail = t.error_buffer[0] != '\0' ? std::string(t.error_buffer) : curl_easy_strerror(code);
        return ve_core::unexpected(HttpError::send(fmt::format("{}: {}", where, detail)));
    }
    // A reply without a body still has its head delivered.
    if (!st.head_delivered) {
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        if (st.status == 0) st.status = static_cast<int>(status);
        if (!deliver_head(st)) return StreamOutcome{st.status, st.body_bytes, true};
    }
    return StreamOutcome{st.status, st.body_bytes, false};
}

}  // namespace ve_core::http
