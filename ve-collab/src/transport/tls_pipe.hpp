#pragma once
// TLS over a TCP socket: OpenSSL reads the socket itself, many records per read,
// and writes its records into one buffer that goes to the socket as one write,
// so a busy connection costs one wake-up per batch rather than one per record
// and no byte is copied between buffers of our own on the way.
// One reader and one writer may run at once; both on the connection's strand.
// A pipe can also run inside another one (a relayed connection: the peers' TLS
// inside the relay's), reading and writing through that carrier instead of a socket.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace ve_collab::transport {

class TlsPipe {
public:
    // `read_size`: ciphertext taken in per read at most; it is all the pipe holds
    // for the peer's bytes, so a small one keeps an idle pipe small.
    TlsPipe(asio::ip::tcp::socket socket, asio::ssl::context& context, bool server,
            std::size_t read_size = default_read_size);
    // Inside `carrier`; `already_read` are bytes the carrier delivered before this pipe began.
    TlsPipe(std::shared_ptr<TlsPipe> carrier, asio::ssl::context& context, bool server,
            std::vector<std::uint8_t> already_read);
    static constexpr std::size_t default_read_size = 256 * 1024;
    ~TlsPipe();
    TlsPipe(const TlsPipe&) = delete;
    TlsPipe& operator=(const TlsPipe&) = delete;

    // The socket underneath (the carrier's, for a pipe inside another).
    asio::ip::tcp::socket& socket() noexcept { return carrier_ ? carrier_->socket() : socket_; }
    SSL* native_handle() noexcept { return ssl_; }

    // Runs the handshake to its end, sending any alert the failure calls for.
    asio::awaitable<asio::error_code> handshake();
    // Waits for at least one byte of plaintext and appends everything that can
    // be decrypted now to `out`.
    asio::awaitable<asio::error_code> read(std::vector<std::uint8_t>& out);
    // Up to `to.size()` bytes of plaintext that can be had without waiting, written
    // straight into `to`; 0 when TLS needs more input first (see `wait_readable`)
    // or on failure, which `ec` then holds.
    std::size_t read_now(std::span<std::uint8_t> to, asio::error_code& ec);
    // Plaintext of the record at hand not yet read: a read of this many bytes
    // needs no more input.
    std::size_t plain_pending() const noexcept;
    // Waits until more ciphertext can be read.
    asio::awaitable<asio::error_code> wait_readable();
    // Encrypts `plain` now (the caller may reuse its memory at once); nothing is
    // sent before the next `flush`. Records hold at most 16 KiB, so a piece of
    // that size is one record.
    asio::error_code encrypt(std::span<const std::uint8_t> plain);
    // Sends everything encrypted so far, with anything TLS itself has queued.
    asio::awaitable<asio::error_code> flush();
    // `encrypt` then `flush`.
    asio::awaitable<asio::error_code> write(std::span<const std::uint8_t> plain);
    // True when TLS queued bytes of its own (an answer to the peer) that no write has carried yet.
    bool output_pending() const noexcept { return !pending_.empty(); }

private:
    friend struct TlsPipeBio;
    void init(asio::ssl::context& context, bool server);
    asio::error_code ssl_failure(int result);
    // The socket's own calls return at once rather than block; false when it cannot be set.
    bool make_non_blocking();
    // For the BIO: ciphertext from the peer into `to`, or nothing yet.
    int take_input(char* to, std::size_t size, std::size_t* got);

    asio::ip::tcp::socket socket_;
    std::shared_ptr<TlsPipe> carrier_;
    std::vector<std::uint8_t> carried_;  // plaintext of the carrier not yet handed to TLS
    std::size_t carried_pos_ = 0;
    std::size_t read_size_ = default_read_size;
    SSL* ssl_ = nullptr;
    bool non_blocking_ = false;
    asio::error_code input_error_;           // why the socket gave no more (end of stream included)
    std::vector<std::uint8_t> pending_;      // records not yet handed to the socket
    std::vector<std::uint8_t> sending_;      // records the socket is writing
};

}  // namespace ve_collab::transport
