#include "tls_pipe.hpp"

#include <asio/redirect_error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>

namespace ve_collab::transport {
namespace {

// Plaintext taken from TLS per call: one full record.
// The pair's other direction carries nothing (TLS writes to its own buffer).
constexpr std::size_t unused_direction_size = 1024;
constexpr std::size_t plain_read_size = 16 * 1024;

}  // namespace

TlsPipe::TlsPipe(asio::ip::tcp::socket socket, asio::ssl::context& context, bool server, std::size_t read_size)
    : socket_(std::move(socket)), read_size_(read_size) {
    init(context, server);
}

TlsPipe::TlsPipe(std::shared_ptr<TlsPipe> carrier, asio::ssl::context& context, bool server,
                 std::vector<std::uint8_t> already_read)
    : socket_(carrier->socket().get_executor()), carrier_(std::move(carrier)), carried_(std::move(already_read)) {
    init(context, server);
}

void TlsPipe::init(asio::ssl::context& context, bool server) {
    ssl_ = SSL_new(context.native_handle());
    // Incoming ciphertext goes through a fixed buffer made now, so what a peer
    // sends never makes this side allocate; outgoing through a growing one.
    BIO* inner = nullptr;
    if (BIO_new_bio_pair(&inner, unused_direction_size, &in_, read_size_) != 1) inner = in_ = nullptr;
    out_ = BIO_new(BIO_s_mem());
    if (ssl_ == nullptr || inner == nullptr || out_ == nullptr) {
        if (inner != nullptr) BIO_free(inner);
        if (in_ != nullptr) BIO_free(in_);
        if (out_ != nullptr) BIO_free(out_);
        if (ssl_ != nullptr) SSL_free(ssl_);
        ssl_ = nullptr;
        in_ = out_ = nullptr;
        return;
    }
    // An empty buffer means "more is coming", never the end of the stream.
    BIO_set_mem_eof_return(out_, -1);
    SSL_set_bio(ssl_, inner, out_);
    if (server) SSL_set_accept_state(ssl_);
    else SSL_set_connect_state(ssl_);
}

TlsPipe::~TlsPipe() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (in_ != nullptr) BIO_free(in_);
}

bool TlsPipe::output_pending() const noexcept { return out_ != nullptr && BIO_ctrl_pending(out_) > 0; }

asio::error_code TlsPipe::ssl_failure(int result) {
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
    while (BIO_ctrl_pending(out_) > 0) {
        // Copied out first: TLS may queue more while the socket write is under way.
        wire_.resize(BIO_ctrl_pending(out_));
        int n = BIO_read(out_, wire_.data(), static_cast<int>(wire_.size()));
        if (n <= 0) break;
        if (carrier_) {
            ec = co_await carrier_->write(std::span<const std::uint8_t>(wire_.data(), static_cast<std::size_t>(n)));
        } else {
            co_await asio::async_write(socket_, asio::buffer(wire_.data(), static_cast<std::size_t>(n)),
                                       asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec) co_return ec;
    }
    co_return ec;
}

asio::awaitable<asio::error_code> TlsPipe::fill() {
    if (carrier_) {
        if (carried_pos_ >= carried_.size()) {
            carried_.clear();
            carried_pos_ = 0;
            if (auto ec = co_await carrier_->read(carried_)) co_return ec;
        }
        std::size_t room = std::min(BIO_ctrl_get_write_guarantee(in_), carried_.size() - carried_pos_);
        if (room == 0) co_return asio::error::no_buffer_space;
        if (BIO_write(in_, carried_.data() + carried_pos_, static_cast<int>(room)) != static_cast<int>(room)) {
            co_return asio::error::no_memory;
        }
        carried_pos_ += room;
        co_return asio::error_code();
    }
    // The socket is read straight into the free space of TLS's input buffer:
    // only this reader writes there, and TLS takes bytes only once committed.
    char* space = nullptr;
    int room = BIO_nwrite0(in_, &space);
    if (room <= 0 || space == nullptr) co_return asio::error::no_buffer_space;
    asio::error_code ec;
    std::size_t n = co_await socket_.async_read_some(asio::buffer(space, static_cast<std::size_t>(room)),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    char* committed = nullptr;
    if (BIO_nwrite(in_, &committed, static_cast<int>(n)) != static_cast<int>(n)) co_return asio::error::no_memory;
    co_return ec;
}

asio::awaitable<asio::error_code> TlsPipe::handshake() {
    if (ssl_ == nullptr) co_return asio::error::no_memory;
    for (;;) {
        ERR_clear_error();
        int r = SSL_do_handshake(ssl_);
        if (r == 1) co_return co_await flush();
        if (SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ) {
            if (auto ec = co_await flush()) co_return ec;
            if (auto ec = co_await fill()) co_return ec;
            continue;
        }
        asio::error_code failure = ssl_failure(r);
        co_await flush();  // the alert that tells the peer why
        co_return failure;
    }
}

asio::awaitable<asio::error_code> TlsPipe::read(std::vector<std::uint8_t>& out) {
    if (ssl_ == nullptr) co_return asio::error::no_memory;
    std::size_t before = out.size();
    // Nothing to decrypt yet: wait for the peer before making room in `out`, so an
    // idle reader holds no buffer.
    if (SSL_has_pending(ssl_) == 0 && BIO_ctrl_pending(SSL_get_rbio(ssl_)) == 0) {
        if (auto ec = co_await fill()) co_return ec;
    }
    for (;;) {
        for (;;) {
            std::size_t at = out.size();
            out.resize(at + plain_read_size);
            std::size_t got = 0;
            ERR_clear_error();
            int r = SSL_read_ex(ssl_, out.data() + at, plain_read_size, &got);
            out.resize(at + (r == 1 ? got : 0));
            if (r == 1) continue;
            if (out.size() > before) co_return asio::error_code();
            if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) co_return ssl_failure(r);
            break;
        }
        if (auto ec = co_await fill()) co_return ec;
    }
}

asio::awaitable<asio::error_code> TlsPipe::write(std::span<const std::uint8_t> plain) {
    if (ssl_ == nullptr) co_return asio::error::no_memory;
    if (!plain.empty()) {
        ERR_clear_error();
        std::size_t written = 0;
        int r = SSL_write_ex(ssl_, plain.data(), plain.size(), &written);
        if (r != 1) co_return ssl_failure(r);
    }
    co_return co_await flush();
}

}  // namespace ve_collab::transport
