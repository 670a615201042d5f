#include "ve_ffi/transcription_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ve_brain/providers/deepgram/deepgram_client.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/services.hpp"
#include "ve_ffi/auth/account_bodies.hpp"
#include "ve_ffi/testing/audio_read_limit.hpp"

namespace ve_ffi::transcription {
namespace {

namespace deepgram = ve_brain::providers::deepgram;

std::atomic<std::uint64_t> read_limit{default_audio_read_limit};

FfiError system_error(int code) { return FfiError::io(std::generic_category().message(code)); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

}  // namespace

std::uint64_t audio_read_limit() noexcept { return read_limit.load(std::memory_order_relaxed); }

ve_core::expected<std::string, FfiError> read_audio_file(const Str& audio_path) {
    const std::uint64_t limit = audio_read_limit();
    FileDescriptor file(::open(audio_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return ve_core::unexpected(system_error(errno));

    std::string bytes;
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        // One allocation for an ordinary file, with the one byte more that the
        // end-of-file read needs; never more than the limit allows.
        bytes.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size) + 1, limit + 1)));
    }
    constexpr std::size_t chunk = std::size_t{1} << 20;
    // Reading stops one byte past the limit: enough to know the file is too large.
    while (bytes.size() <= limit) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, limit + 1 - bytes.size()));
        // Reads fit the room already reserved, so a file of the size it had
        // when opened is never moved into a buffer twice its size.
        if (const std::size_t room = bytes.capacity() - bytes.size(); room > 0) want = std::min(want, room);
        const std::size_t old = bytes.size();
        bytes.resize(old + want);
        const ssize_t got = ::read(file.get(), bytes.data() + old, want);
        if (got < 0) {
            if (errno == EINTR) {
                bytes.resize(old);
                continue;
            }
            return ve_core::unexpected(system_error(errno));
        }
        bytes.resize(old + static_cast<std::size_t>(got));
        if (got == 0) return bytes;
    }
    return ve_core::unexpected(
        FfiError::io(fmt::format("Audio file is too large to transcribe (more than {} bytes)", limit)));
}

ve_core::expected<Seq<FfiTranscriptWord>, FfiError> transcribe_audio(Str audio_path, Str mime_type) {
    auto token = auth::auth_access_token();
    if (!token.has_value()) return ve_core::unexpected(std::move(token.error()));
    auto audio = read_audio_file(audio_path);
    if (!audio.has_value()) return ve_core::unexpected(std::move(audio.error()));
    if (mime_type.empty()) mime_type = "audio/m4a";

    deepgram::DeepgramConfig config;
    config.proxy = ve_brain::providers::AiProxyConfig{ve_core::services::ai_proxy_url(), std::move(*token)};
    auto outcome = ve_core::runtime::engine_runtime().block_on(
        deepgram::transcribe_with_fallback(config, std::make_shared<const std::string>(std::move(*audio)),
                                           std::move(mime_type)));
    // A call from a runtime thread, or a body that threw: the unexpected failure of the call.
    if (!outcome.has_value()) ve_core::invariant_failed(outcome.error().text());
    if (!outcome->has_value()) return ve_core::unexpected(FfiError::io(std::move(outcome->error())));

    Seq<FfiTranscriptWord> out;
    for (auto& w : deepgram::spoken_words(std::move(**outcome))) {
        FfiTranscriptWord word;
        word.text = std::move(w.text);
        word.start = w.start;
        word.end = w.end;
        out.push_back(std::move(word));
    }
    return out;
}

}  // namespace ve_ffi::transcription

namespace ve_ffi::testing {

ScopedAudioReadLimit::ScopedAudioReadLimit(std::uint64_t limit)
    : previous_(transcription::read_limit.exchange(limit)) {}

ScopedAudioReadLimit::~ScopedAudioReadLimit() { transcription::read_limit.store(previous_); }

}  // namespace ve_ffi::testing
