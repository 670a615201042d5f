/*
 * Runs OpenSSL over a non-blocking socket, or inside another pipe, through a custom BIO whose read
 * pulls ciphertext on demand and whose write only appends to `pending_`. The SSL calls themselves
 * do not wait: when one lacks input, the coroutine around it waits with `wait_readable` and
 * repeats the call. Encrypting and sending are separate steps, so records gather in `pending_`
 * until `flush` moves them to `sending_` and writes them out. A failed socket read is kept in
 * `input_error_`, which all later input calls then meet.
 */
#include "tls_pipe.hpp"

#include <asio/redirect_error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>

namespace ve_collab::transport {
namespace {

// Plaintext taken from TLS per call: one full record.
constexpr std::size_t plain_read_size = 16 * 1024;

}  // namespace

// The BIO TLS reads and writes through: reads come straight from the socket
// into TLS's own record buffer, writes go straight into the pipe's outgoing
// buffer. Only ever called from inside an SSL call the pipe makes.
struct TlsPipeBio {
    static TlsPipe& pipe(BIO* b) { return *static_cast<TlsPipe*>(BIO_get_data(b)); }

    // Reports success for any size, since the bytes only go into a vector. That is why the SSL
    // calls below test for SSL_ERROR_WANT_READ and have no want-write case.
    static int write(BIO* b, const char* data, std::size_t size, std::size_t* written) {
        auto& out = pipe(b).pending_;
        out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(data),
                   reinterpret_cast<const std::uint8_t*>(data) + size);
        *written = size;
        return 1;
    }

    static int read(BIO* b, char* to, std::size_t size, std::size_t* got) {
        BIO_clear_retry_flags(b);
        int r = pipe(b).take_input(to, size, got);
        // The retry flag is what makes SSL_get_error answer SSL_ERROR_WANT_READ. With an input
        // error stored the flag stays clear, so the SSL call fails instead of asking for another
        // wait.
        if (r == 0 && pipe(b).input_error_ == asio::error_code()) BIO_set_retry_read(b);
        return r;
    }

    // OpenSSL flushes its BIO during the handshake and needs success here, although the bytes stay
    // queued until the pipe's own `flush`.
    static long ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

    static int create(BIO* b) {
        // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
        BIO_set_init(b, 1);
        return 1;
    }

    static int destroy(BIO*) { return 1; }

    // One method table for every pipe, made once and never changed.
    static const BIO_METHOD* method() {
        static const BIO_METHOD* made = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrova tls pipe");
            if (m == nullptr) return static_cast<BIO_METHOD*>(nullptr);
            BIO_meth_set_write_ex(m, &TlsPipeBio::write);
            BIO_meth_set_read_ex(m, &TlsPipeBio::read);
            BIO_meth_set_ctrl(m, &TlsPipeBio::ctrl);
            BIO_meth_set_create(m, &TlsPipeBio::create);
            BIO_meth_set_destroy(m, &TlsPipeBio::destroy);
            return m;
        }();
        return made;
    }
};

TlsPipe::TlsPipe(asio::ip::tcp::socket socket, asio::ssl::context& context, bool server, std::size_t read_size)
    : socket_(std::move(socket)), read_size_(read_size) {
    init(context, server);
}

// `socket_` is declared before `carrier_`, so the executor is taken from `carrier` before that
// pointer is moved from. The socket is never opened; it only fills the member.
TlsPipe::TlsPipe(std::shared_ptr<TlsPipe> carrier, asio::ssl::context& context, bool server,
                 std::vector<std::uint8_t> already_read)
    : socket_(carrier->socket().get_executor()), carrier_(std::move(carrier)), carried_(std::move(already_read)) {
    init(context, server);
}

// On failure `ssl_` stays null, and `handshake`, `read_now` and `encrypt` then answer with
// no_memory instead of touching it.
void TlsPipe::init(asio::ssl::context& context, bool server) {
    ssl_ = SSL_new(context.native_handle());
    const BIO_METHOD* method = TlsPipeBio::method();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (ssl_ == nullptr || bio == nullptr) {
        if (bio != nullptr) BIO_free(bio);
        if (ssl_ != nullptr) SSL_free(ssl_);
        ssl_ = nullptr;
        return;
    }
    // The BIO keeps a raw pointer to this object, so a pipe must stay at one address for its whole
    // life.
    BIO_set_data(bio, this);
    // One BIO serves both directions. The SSL object takes it over here, so SSL_free in the
    // destructor releases both.
    SSL_set_bio(ssl_, bio, bio);
    // TLS reads as much as is there, up to `read_size` (its record buffer is
    // that large, made once), rather than one record header at a time.
    SSL_set_read_ahead(ssl_, 1);
    if (read_size_ > SSL3_RT_MAX_PLAIN_LENGTH) SSL_set_default_read_buffer_len(ssl_, read_size_);
    if (server) SSL_set_accept_state(ssl_);
    else SSL_set_connect_state(ssl_);
}

TlsPipe::~TlsPipe() {
    if (ssl_ != nullptr) SSL_free(ssl_);
}

bool TlsPipe::make_non_blocking() {
    if (non_blocking_) return true;
    asio::error_code ec;
    socket_.non_blocking(true, ec);
    non_blocking_ = !ec;
    return non_blocking_;
}

// Returns 1 with `*got` bytes, or 0 with none. A 0 means "nothing yet" while `input_error_` is
// empty and "nothing more" once it is set.
int TlsPipe::take_input(char* to, std::size_t size, std::size_t* got) {
    *got = 0;
    if (input_error_) return 0;
    if (carrier_) {
        // With 100 carried bytes of which 60 are used, a request for 64 gets the last 40.
        std::size_t n = std::min(size, carried_.size() - carried_pos_);
        if (n == 0) return 0;
        std::memcpy(to, carried_.data() + carried_pos_, n);
        carried_pos_ += n;
        *got = n;
        return 1;
    }
    asio::error_code ec;
    if (!make_non_blocking()) {
        input_error_ = asio::error::bad_descriptor;
        return 0;
    }
    std::size_t n = socket_.read_some(asio::buffer(to, size), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return 0;
    // The peer's end of stream lands here too, as asio's eof error.
    if (ec) {
        input_error_ = ec;
        return 0;
    }
    *got = n;
    return 1;
}

asio::awaitable<asio::error_code> TlsPipe::wait_readable() {
    if (carrier_) {
        // The carrier is asked only when its earlier plaintext is used up. Since its `read`
        // appends, the buffer is emptied and the position reset first.
        if (carried_pos_ >= carried_.size()) {
            carried_.clear();
            carried_pos_ = 0;
            if (auto ec = co_await carrier_->read(carried_)) co_return ec;
        }
        co_return asio::error_code();
    }
    // A one-byte look that leaves the byte in place: the runtime tries it at once
    // and otherwise waits for the socket, with no gap in which a wake-up is lost.
    std::uint8_t byte = 0;
    asio::error_code ec;
    co_await socket_.async_receive(asio::buffer(&byte, 1), asio::socket_base::message_peek,
                                   asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// The socket's own error goes first, as it is the cause of the TLS failure. SSL_get_error looks at
// the thread's error queue, so it must run before the queue is emptied.
asio::error_code TlsPipe::ssl_failure(int result) {
    if (input_error_) return input_error_;
    int kind = SSL_get_error(ssl_, result);
    if (kind == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (kind == SSL_ERROR_SSL && code != 0) {
        return asio::error_code(static_cast<int>(code), asio::error::get_ssl_category());
    }
    return asio::ssl::error::stream_truncated;
}

asio::awaitable<asio::error_code> TlsPipe::flush() {
    asio::error_code ec;
    while (!pending_.empty()) {
        // Swapped out first: TLS may queue more while the socket write is under way.
        sending_.clear();
        // The swap also lets the two vectors trade their memory, so a steady stream of batches
        // needs few allocations.
        sending_.swap(pending_);
        if (carrier_) {
            ec = co_await carrier_->write(sending_);
            if (ec) co_return ec;
            continue;
        }
        // Written at once while the socket has room, the usual case: waiting
        // for the runtime would cost a hand-over per batch.
        std::size_t done = 0;
        if (make_non_blocking()) {
            done = socket_.write_some(asio::buffer(sending_), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                done = 0;
                // A full socket is no failure. If 60,000 of 100,000 bytes went out at once, the
                // async_write below sends the other 40,000.
                ec = {};
            }
            if (ec) co_return ec;
        }
        if (done < sending_.size()) {
            co_await asio::async_write(socket_, asio::buffer(sending_.data() + done, sending_.size() - done),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return ec;
        }
    }
    co_return ec;
}

asio::awaitable<asio::error_code> TlsPipe::handshake() {
    if (ssl_ == nullptr) co_return asio::error::no_memory;
    for (;;) {
        // An old entry in the thread's error queue would make SSL_get_error misjudge this call.
        ERR_clear_error();
        int r = SSL_do_handshake(ssl_);
        // The last handshake bytes of this side may still be queued when TLS reports success.
        if (r == 1) co_return co_await flush();
        if (SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ) {
            // Sending comes before waiting: the peer cannot answer a message it has not received,
            // and both sides would wait forever.
            if (auto ec = co_await flush()) co_return ec;
            if (auto ec = co_await wait_readable()) co_return ec;
            continue;
        }
        // Taken before the flush, because the error queue belongs to the thread and other TLS work
        // may run while the coroutine is suspended.
        asio::error_code failure = ssl_failure(r);
        co_await flush();  // the alert that tells the peer why
        co_return failure;
    }
}

std::size_t TlsPipe::read_now(std::span<std::uint8_t> to, asio::error_code& ec) {
    if (ssl_ == nullptr) {
        ec = asio::error::no_memory;
        return 0;
    }
    if (to.empty()) return 0;
    std::size_t got = 0;
    ERR_clear_error();
    int r = SSL_read_ex(ssl_, to.data(), to.size(), &got);
    if (r == 1) return got;
    // Needing more input leaves `ec` as it was, so 0 with an empty `ec` tells the caller to wait
    // and try again.
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || input_error_) ec = ssl_failure(r);
    return 0;
}

std::size_t TlsPipe::plain_pending() const noexcept {
    return ssl_ == nullptr ? 0 : static_cast<std::size_t>(std::max(0, SSL_pending(ssl_)));
}

asio::awaitable<asio::error_code> TlsPipe::read(std::vector<std::uint8_t>& out) {
    std::size_t before = out.size();
    for (;;) {
        asio::error_code ec;
        for (;;) {
            std::size_t at = out.size();
            // Doubling avoids a fresh copy for each record: at 100,000 bytes with a full buffer it
            // reserves 200,000, not 116,384.
            if (out.capacity() < at + plain_read_size) out.reserve(std::max(at + plain_read_size, 2 * out.capacity()));
            out.resize(at + plain_read_size);
            std::size_t got = read_now(std::span<std::uint8_t>(out.data() + at, plain_read_size), ec);
            // Cuts off the part that was not filled; when nothing came, this restores the size
            // from before the attempt.
            out.resize(at + got);
            if (got == 0) break;
        }
        // Plaintext already gained is handed over before any error. A socket error stays in
        // `input_error_`, so the next call meets it again.
        if (out.size() > before) co_return asio::error_code();
        if (ec) co_return ec;
        if (auto wait = co_await wait_readable()) co_return wait;
    }
}

asio::error_code TlsPipe::encrypt(std::span<const std::uint8_t> plain) {
    if (ssl_ == nullptr) return asio::error::no_memory;
    if (plain.empty()) return {};
    ERR_clear_error();
    std::size_t written = 0;
    int r = SSL_write_ex(ssl_, plain.data(), plain.size(), &written);
    if (r != 1) return ssl_failure(r);
    return {};
}

asio::awaitable<asio::error_code> TlsPipe::write(std::span<const std::uint8_t> plain) {
    if (auto ec = encrypt(plain)) co_return ec;
    co_return co_await flush();
}

}  // namespace ve_collab::transport
