/*
 * Downloads a release archive into a private folder and hands back its path only if size and
 * SHA-256 match the offered update. The HTTP client feeds the reply head and then the body pieces
 * to two handlers, which pass the bytes to a Sink that buffers, writes, hashes and reports
 * progress. Errors found on the way are kept in the Sink, because a handler can only answer with
 * true or false. On failure the partial file is deleted; on success it belongs to the caller.
 */
#include "shell/update/release_download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <optional>
#include <system_error>

#include "ve_core/new_id.hpp"
#include "ve_core/os_error.hpp"
#include "ve_core/paths.hpp"

namespace kestrova::shell::update {
namespace {

constexpr std::size_t pieceSize = 64 * 1024;
// Least time between two progress reports, so that a fast download does not flood the receiver.
constexpr auto progressInterval = std::chrono::milliseconds(150);

std::string systemText(int error) { return ve_core::os_error_text(std::error_code(error, std::generic_category())); }

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// HTTP header names ignore case. The casts are needed because tolower is undefined for negative
// char values.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// The download file: written piece by piece and hashed as it goes.
class Sink {
public:
    // The Sink borrows the descriptor and the settings: it does not close the file, and the
    // settings must outlive it. A digest that cannot be started leaves ok() false with error_ set,
    // which has to be checked before adding bytes.
    Sink(int fd, const DownloadSettings& settings) : fd_(fd), settings_(settings), ctx_(EVP_MD_CTX_new()) {
        buffer_.reserve(pieceSize);
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
        if (!ok_) error_ = UpdateError::localFile("the digest could not be started");
    }

    // Fills the buffer up to exactly one piece before writing. With 60000 bytes held and 10000
    // arriving, 5536 complete the piece of 65536 and are flushed, and 4464 stay for the next
    // round. The last part stays in the buffer until flush is called.
    bool add(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), pieceSize - buffer_.size());
            buffer_.append(bytes.data(), n);
            bytes.remove_prefix(n);
            if (buffer_.size() == pieceSize && !flush()) return false;
        }
        return true;
    }

    bool flush() {
        if (buffer_.empty()) return true;
        std::size_t done = 0;
        // write may take only part of the buffer or be interrupted by a signal, so it goes on from
        // `done` until all is written. Hashing follows the whole piece, which keeps digest and
        // file in step.
        while (done < buffer_.size()) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = UpdateError::localFile(systemText(errno));
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        EVP_DigestUpdate(ctx_.get(), buffer_.data(), buffer_.size());
        written_ += buffer_.size();
        buffer_.clear();
        report();
        return true;
    }

    void report() {
        // Without a Content-Length there is no expected size and so no progress; zero is left out
        // because it would divide by zero.
        if (!settings_.progress || !expected_ || *expected_ == 0) return;
        const auto now = settings_.clock->now();
        // The first report goes out at once, later ones only after more than 150 ms. The last
        // piece can fall inside that pause, so the receiver cannot count on seeing 1.0.
        if (lastReport_ && now - *lastReport_ <= progressInterval) return;
        lastReport_ = now;
        settings_.progress(static_cast<double>(written_) / static_cast<double>(*expected_));
    }

    // Finishing ends the digest context, so this is called once, after the last flush.
    std::array<std::uint8_t, 32> digest() {
        std::array<std::uint8_t, 32> out{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_.get(), out.data(), &length);
        return out;
    }

    bool ok() const { return ok_; }
    std::optional<std::uint64_t> expected_;
    // Set by the handlers or by a failed write; downloadRelease reads it before it looks at the
    // client's outcome.
    std::optional<UpdateError> error_;
    std::uint64_t written_ = 0;
    // Counts bytes when they arrive, while written_ counts them once they are in the file; the
    // difference is what the buffer holds.
    std::uint64_t received_ = 0;
    bool headAccepted_ = false;

private:
    int fd_;
    const DownloadSettings& settings_;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
    std::string buffer_;
    bool ok_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastReport_;
};

}  // namespace

// Only names the folder, without creating it; there is none when no cache folder is known.
std::optional<std::filesystem::path> updatesFolder() {
    auto cache = ve_core::paths::cache_dir();
    if (!cache) return std::nullopt;
    return *cache / "updates";
}

ve_core::expected<std::filesystem::path, UpdateError> downloadRelease(const AppUpdate& update,
                                                                      const std::filesystem::path& folder,
                                                                      const DownloadSettings& settings) {
    if (auto ec = ve_core::paths::create_private_dirs(folder)) {
        return ve_core::unexpected(UpdateError::localFile(ve_core::os_error_text(ec)));
    }
    ::chmod(folder.c_str(), 0700);
    // removeLeftovers finds forgotten downloads by the prefix "kestrova-update-", so both places
    // must change together. The new id with O_EXCL makes sure that no existing file is reused.
    const std::filesystem::path path = folder / ("kestrova-update-" + ve_core::new_id() + ".tar.zst");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ve_core::unexpected(UpdateError::localFile(systemText(errno)));

    const std::uint64_t size = update.archive.size;
    Sink sink(fd, settings);
    auto fail = [&](UpdateError e) -> ve_core::expected<std::filesystem::path, UpdateError> {
        ::close(fd);
        ::unlink(path.c_str());
        return ve_core::unexpected(std::move(e));
    };
    if (!sink.ok()) return fail(*sink.error_);

    ve_core::http::StreamHandlers handlers;
    handlers.on_head = [&](int status, const std::vector<ve_core::http::Header>& headers) {
        if (status < 200 || status > 299) {
            sink.error_ = UpdateError::status(status);
            return false;
        }
        // A declared length must be a plain number equal to the offered size, which stops a wrong
        // reply before its body. A missing header is accepted, since the later checks count the
        // bytes themselves.
        for (const auto& h : headers) {
            if (!iequals(h.name, "content-length")) continue;
            std::uint64_t declared = 0;
            auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), declared);
            if (ec != std::errc() || end != h.value.data() + h.value.size() || declared != size) {
                sink.error_ = UpdateError::sizeMismatch();
                return false;
            }
            sink.expected_ = declared;
        }
        sink.headAccepted_ = true;
        return true;
    };
    handlers.on_chunk = [&](std::string_view bytes) {
        // received_ never exceeds size, so the subtraction cannot wrap, while a sum might. With
        // size 100 and 90 received, a piece of 10 passes and one of 11 is refused before any of it
        // is written.
        if (bytes.size() > size - sink.received_) {
            sink.error_ = UpdateError::sizeMismatch();
            return false;
        }
        sink.received_ += bytes.size();
        return sink.add(bytes);
    };
    ve_core::http::StreamOptions options;
    options.cancel = settings.cancel;
    ve_core::http::HttpClient client(settings.client);
    auto outcome = client.stream_blocking(ve_core::http::HttpRequest::get(update.url), std::move(handlers), options);
    // The Sink's error comes first because it names the actual cause, such as a full disk or a
    // refused status, whatever the client says about the stopped transfer.
    if (sink.error_) return fail(*sink.error_);
    // A cancelled download is told apart here so that it ends with the client's own text and not
    // as a size mismatch.
    const bool cancelled = settings.cancel != nullptr && settings.cancel->load();
    // A reply that was accepted and then broke off came up short.
    if (!outcome && sink.headAccepted_ && !cancelled) return fail(UpdateError::sizeMismatch());
    if (!outcome) return fail(UpdateError::transfer(outcome.error().text()));
    // The rest below one full piece is still in the buffer and must be written and hashed before
    // size and digest are compared.
    if (!sink.flush()) return fail(*sink.error_);
    // Catches a reply that ended normally but too short, as can happen without a Content-Length.
    if (sink.written_ != size) return fail(UpdateError::sizeMismatch());
    if (sink.digest() != update.archive.sha256) return fail(UpdateError::checksumMismatch());
    // Some write errors surface only at fsync, so the path is returned only after the data has
    // reached the disk.
    if (::fsync(fd) != 0) return fail(UpdateError::localFile(systemText(errno)));
    ::close(fd);
    return path;
}

}  // namespace kestrova::shell::update
