/*
 * Turns an HttpRequest into a libcurl easy handle, and the finished handle into a reply or an
 * error. prepare builds the final URL, has the address policy judge it, checks the headers, moves
 * the request into the Transfer and only then gives libcurl pointers to the body. While the
 * transfer runs, on_header and on_body fill the reply and stop it once the size cap is passed;
 * finish reads the flag they left along with libcurl's code. The Transfer must outlive the libcurl
 * work, since the handle holds raw pointers into it.
 */
#include "transfer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "ve_core/log.hpp"
#include "ve_core/log_redaction.hpp"

namespace ve_core::http::detail {
namespace {

// Where libcurl is in a form part. The part's bytes stay owned by the request
// the transfer holds, so they are read in place rather than copied (a file
// part can be a whole recording).
struct PartCursor {
    const std::string* bytes = nullptr;
    std::size_t at = 0;
};

// Copies the smaller of the room offered and the bytes left; at the end that is 0, which libcurl
// takes as the end of the data. With 10 bytes and room for 4, the calls would return 4, 4, 2 and
// 0.
std::size_t read_part(char* buffer, std::size_t size, std::size_t items, void* arg) {
    auto* cursor = static_cast<PartCursor*>(arg);
    const std::size_t n = std::min(size * items, cursor->bytes->size() - cursor->at);
    std::memcpy(buffer, cursor->bytes->data() + cursor->at, n);
    cursor->at += n;
    return n;
}

// Lets libcurl rewind a part when it has to send the body again. An offset equal to the size is
// accepted, as read_part then returns 0.
int seek_part(void* arg, curl_off_t offset, int origin) {
    auto* cursor = static_cast<PartCursor*>(arg);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > cursor->bytes->size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    cursor->at = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// libcurl calls this when it drops the part, which ends the cursor made in prepare but not the
// bytes it points at.
void free_part(void* arg) { delete static_cast<PartCursor*>(arg); }

// The characters HTTP allows in a header name; space, colon and control characters are not among
// them.
bool is_token_char(unsigned char c) noexcept {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A header value may hold tab but no other control character: CR or LF would start
// a header of the caller's choosing, NUL would cut the value short.
bool value_is_safe(std::string_view v) noexcept {
    return std::none_of(v.begin(), v.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

bool iequals(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string escape(CURL* easy, std::string_view s) {
    char* out = curl_easy_escape(easy, s.data(), static_cast<int>(s.size()));
    if (out == nullptr) return {};
    std::string result(out);
    curl_free(out);
    return result;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // A body of exactly cap bytes passes: with a cap of 100 and 90 held, 10 more fit and 11 do
    // not. too_large tells finish why libcurl reports a failed write.
    if (t->reply.body.size() + n > t->cap) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->reply.body.append(data, n);
    return n;
}

std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new status line (after an interim 1xx reply) starts a new header set.
        t->reply.headers.clear();
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "content-length")) {
        std::uint64_t declared = 0;
        // A length that does not parse is ignored; on_body still counts the real bytes against the
        // cap.
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), declared);
        if (ec == std::errc() && declared > t->cap) {
            t->too_large = true;
            return 0;  // fail before any of the body is read
        }
        if (ec == std::errc() && t->reply.body.capacity() < declared) {
            t->reply.body.reserve(static_cast<std::size_t>(declared));  // at most the cap
        }
    }
    t->reply.headers.push_back(Header{std::string(name), std::string(value)});
    return n;
}

int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    // In verbose mode libcurl also passes its own messages and the traffic; only request heads are
    // kept, one after another if redirects cause several.
    if (type == CURLINFO_HEADER_OUT) static_cast<Transfer*>(user)->head.append(data, size);
    return 0;
}


}  // namespace

void global_init() {
    // prepare calls this for each request, from whichever thread it runs on; call_once lets one
    // thread do the set-up while others wait for it to end.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Transfer::~Transfer() {
    // The easy handle goes first because it still refers to the form and the header list. The
    // request, with the body bytes, is a member and so is destroyed after this body has run.
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (mime != nullptr) curl_mime_free(mime);
    if (header_list != nullptr) curl_slist_free_all(header_list);
}

ve_core::expected<std::unique_ptr<Transfer>, HttpError> prepare(HttpRequest request,
                                                                 const HttpClientOptions& options) {
    global_init();
    auto t = std::make_unique<Transfer>();
    t->easy = curl_easy_init();
    if (t->easy == nullptr) return ve_core::unexpected(HttpError::send("could not create a transfer"));
    CURL* e = t->easy;

    // The final URL, query pairs included, is what the address policy judges.
    t->url = request.url;
    if (!request.query.empty()) {
        std::string query;
        for (const auto& q : request.query) {
            if (!query.empty()) query.push_back('&');
            // Escaping keeps & and = inside a name or value from splitting the pair: c&d is sent
            // as c%26d.
            query += escape(e, q.name);
            query.push_back('=');
            query += escape(e, q.value);
        }
        // A fragment would swallow a query added behind it, so it is cut first: /p?x=1#top with
        // the pair a=2 becomes /p?x=1&a=2.
        auto hash = t->url.find('#');
        if (hash != std::string::npos) t->url.resize(hash);
        t->url.push_back(t->url.find('?') == std::string::npos ? '?' : '&');
        t->url += query;
    }
    const bool public_web = request.address_policy == AddressPolicy::public_web;
    auto origin = public_web ? check_public_address(t->url) : check_address(t->url);
    if (!origin) return ve_core::unexpected(origin.error());
    t->origin = std::move(*origin);
    // Kept so that finish can remove it from libcurl's error text.
    if (auto q = t->url.find('?'); q != std::string::npos) t->secrets.push_back(t->url.substr(q + 1));

    for (const auto& h : request.headers) {
        if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), [](char c) {
                return is_token_char(static_cast<unsigned char>(c));
            })) {
            return ve_core::unexpected(HttpError::send("refused a header with an invalid name"));
        }
        if (!value_is_safe(h.value)) {
            return ve_core::unexpected(
                HttpError::send(fmt::format("refused header {}: its value holds a control character", h.name)));
        }
        t->secrets.push_back(h.value);
    }

    // Looked up before the request is moved below, after which only r may be read.
    bool has_content_type = std::any_of(request.headers.begin(), request.headers.end(),
                                        [](const Header& h) { return iequals(h.name, "content-type"); });
    auto add_header = [&](const std::string& line) {
        // curl_slist_append copies the text and returns null on failure, leaving the old list
        // valid; overwriting the pointer with null would leak it.
        curl_slist* next = curl_slist_append(t->header_list, line.c_str());
        if (next != nullptr) t->header_list = next;
        return next != nullptr;
    };
    for (const auto& h : request.headers) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        if (!add_header(line)) return ve_core::unexpected(HttpError::send("out of memory"));
    }

    // Moved before any body pointer is taken: libcurl reads the body in place, so the pointers
    // must lead into the request the Transfer owns.
    t->request = std::move(request);
    HttpRequest& r = t->request;
    const std::string_view method = method_name(r.method);

    if (auto* json = std::get_if<JsonBody>(&r.body)) {
        if (!has_content_type) add_header("Content-Type: application/json");
        // POSTFIELDS does not copy, and the explicit size lets the body contain NUL bytes.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, json->text.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json->text.size()));
    } else if (auto* raw = std::get_if<RawBody>(&r.body)) {
        if (!has_content_type && !raw->content_type.empty()) {
            if (!value_is_safe(raw->content_type)) {
                return ve_core::unexpected(
                    HttpError::send("refused header Content-Type: its value holds a control character"));
            }
            add_header("Content-Type: " + raw->content_type);
        }
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, raw->bytes->data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw->bytes->size()));
    } else if (auto* form = std::get_if<MultipartBody>(&r.body)) {
        t->mime = curl_mime_init(e);
        for (const auto& p : form->parts) {
            curl_mimepart* part = curl_mime_addpart(t->mime);
            curl_mime_name(part, p.name.c_str());
            // libcurl takes over the cursor and later hands it to free_part. The parts must not
            // change after this, as &p.data points into them.
            curl_mime_data_cb(part, static_cast<curl_off_t>(p.data.size()), read_part, seek_part, free_part,
                              new PartCursor{&p.data, 0});
            if (p.file_name) curl_mime_filename(part, p.file_name->c_str());
            if (p.content_type) {
                if (!value_is_safe(*p.content_type)) {
                    return ve_core::unexpected(
                        HttpError::send("refused a form part: its content type holds a control character"));
                }
                curl_mime_type(part, p.content_type->c_str());
            }
        }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
    } else if (r.method == Method::Post || r.method == Method::Put) {
        // A Post or Put without a body still sends a length of 0.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    }
    // POSTFIELDS and MIMEPOST already make the request a POST, so the method is named only for the
    // rest, such as a Put, a Delete or a Get with a body.
    if (r.method == Method::Get && std::holds_alternative<std::monostate>(r.body)) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method != Method::Post) {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
    }
    // libcurl would otherwise ask for "100-continue" on large bodies and wait for it.
    add_header("Expect:");

    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    // Set after the last add_header, because the list pointer is null until the first one.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    if (public_web && r.max_redirects > 0) {
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(r.max_redirects));
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // A redirect to another host never takes credentials along.
        curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    } else {
        // libcurl would follow a redirect without passing its target through check_address, so
        // here a 3xx reply goes back to the caller as it is.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    }
    // The first option checks the certificate chain; the second, at 2, checks that the certificate
    // names the host.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for timeouts, which do not mix with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // The request's limit wins over the client's. libcurl reads 0 as no limit at all, so a limit
    // of 0 becomes 1 ms.
    if (auto timeout = r.timeout ? r.timeout : options.timeout) {
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, timeout->count())));
    }
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
    t->cap = r.max_reply_bytes ? *r.max_reply_bytes : options.max_reply_bytes;
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    if (options.request_head_hook) {
        t->head_hook = options.request_head_hook;
        curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &on_debug);
        curl_easy_setopt(e, CURLOPT_DEBUGDATA, t.get());
        // The debug callback runs only in verbose mode.
        curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    }

    // Method, scheme, host and path only: queries and header values may carry keys,
    // and a path a link's token.
    auto& http_log = ve_core::log::logger("ve_core::http");
    if (http_log.should_log(spdlog::level::debug)) {
        http_log.debug("{} {}://{}{}", method, t->origin.scheme, t->origin.host, ve_core::log::loggable_path(t->origin.path));
    }
    return t;
}

HttpResult finish(Transfer& t, CURLcode code) {
    if (t.head_hook && !t.head.empty()) t.head_hook(t.head);
    // Tested before the code, because the callbacks' abort would otherwise show up as a general
    // write error.
    if (t.too_large) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        return ve_core::unexpected(HttpError::body_too_large(t.cap, static_cast<int>(status)));
    }
    const std::string where = fmt::format("{}://{}", t.origin.scheme, t.origin.host);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return ve_core::unexpected(HttpError::timeout(where));
    }
    if (code != CURLE_OK) {
        std::string detail = t.error_buffer[0] != '\0' ? std::string(t.error_buffer) : curl_easy_strerror(code);
        return ve_core::unexpected(HttpError::send(ve_core::log::remove_secrets(fmt::format("{}: {}", where, detail), t.secrets, "[hidden]")));
    }
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    // Status codes are not judged: a 404 is a normal reply here. The reply is moved out below, so
    // finish can be used once per transfer.
    t.reply.status = static_cast<int>(status);
    return std::move(t.reply);
}

}  // namespace ve_core::http::detail
