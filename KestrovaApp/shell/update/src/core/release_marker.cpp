/*
 * Writes and reads the small JSON marker that records which version and platform an installed or
 * unpacked release is. Text goes out through writeMarker and comes back through parseMarker, both
 * using one record description. On disk the marker is reached from a release's root folder:
 * readMarker opens the root, and readMarkerAt walks down from that descriptor, loads a bounded
 * amount of text and parses it. Every failure while reading ends in nullopt, without saying which
 * step failed.
 */
#include "shell/update/release_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ve_core/json/kinds.hpp"
#include "ve_core/json/reader.hpp"
#include "ve_core/json/record.hpp"
#include "ve_core/json/writer.hpp"

namespace kestrova::shell::update {
namespace json = ve_core::json;
namespace k = ve_core::json::kind;

namespace {

const json::RecordDescription<ReleaseMarker>& markerRecord() {
    using R = ReleaseMarker;
    static constexpr json::Field<R> fields[] = {
        json::field<R, &R::app, k::String>("app"),
        json::field<R, &R::version, k::String>("version"),
        json::field<R, &R::platform, k::String>("platform"),
    };
    static constexpr json::RecordDescription<R> record{"ReleaseMarker", fields};
    return record;
}

constexpr std::size_t markerCap = 4096;

// Owns one descriptor and closes it on scope exit, so the early returns below leak nothing.
// Copying is deleted because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string writeMarker(std::string_view version, std::string_view platform) {
    json::Writer w;
    json::write_record(w, ReleaseMarker{"kestrova", std::string(version), std::string(platform)}, markerRecord());
    return std::move(w).take();
}

// The app name must match as well as the JSON, so a well-formed marker of another program is
// refused.
std::optional<ReleaseMarker> parseMarker(std::string_view text) {
    json::Reader reader(text);
    if (reader.peek() != '{') return std::nullopt;
    ReleaseMarker m;
    auto r = json::read_record(reader, m, markerRecord());
    if (r) r = reader.finish();
    if (!r || m.app != "kestrova") return std::nullopt;
    return m;
}

// Borrows rootFd and does not close it. Each step is opened relative to the one before with
// O_NOFOLLOW, so a symbolic link at share, kestrova or release.json ends the walk instead of
// leading elsewhere.
std::optional<ReleaseMarker> readMarkerAt(int rootFd) {
    Fd share(::openat(rootFd, "share", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (share.get() < 0) return std::nullopt;
    Fd own(::openat(share.get(), "kestrova", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (own.get() < 0) return std::nullopt;
    // O_NONBLOCK: a FIFO put in the marker's place must not hang the reader.
    Fd file(::openat(own.get(), "release.json", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so it describes the very file
    // that is read below.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(markerCap)) {
        return std::nullopt;
    }
    // One byte more than the cap lets the loop notice a file that grew after fstat: 4097 bytes
    // read is over 4096 and refused. It also leaves room for at least one byte at each read, so a
    // result of 0 can only mean the end of the file.
    std::string text(markerCap + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = ::read(file.get(), text.data() + have, text.size() - have);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
        if (have > markerCap) return std::nullopt;
    }
    text.resize(have);
    return parseMarker(text);
}

std::optional<ReleaseMarker> readMarker(const std::filesystem::path& root) {
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return std::nullopt;
    return readMarkerAt(dir.get());
}

}  // namespace kestrova::shell::update
