/*
 * Unpacks a release archive into a fresh hidden folder beside its final place and hands back that
 * folder only once it has passed every check. unpackRelease makes the folder, and Unpacker writes
 * files and folders as the entries arrive but holds symbolic links back until the archive has been
 * read to its end. The links are then resolved on paper and created last. checkResult next
 * compares the result with the expected version and platform, and the tree is synced. A failure at
 * any stage after the folder is made removes it.
 */
#include "shell/update/release_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/update/leftovers.hpp"
#include "shell/update/release_marker.hpp"
#include "ve_core/new_id.hpp"
#include "ve_core/os_error.hpp"

namespace kestrova::shell::update {
namespace {

// Applies to entry names and to link targets alike.
constexpr std::size_t maxPathBytes = 4096;
// As many links as the system follows in one path before it gives up.
constexpr std::size_t maxLinksFollowed = 40;
// Each entry must lie in this folder. The name is then stripped, so the staged folder itself takes
// its place: kestrova/bin/x is written as bin/x.
constexpr std::string_view topFolder = "kestrova";

// Callers pass errno directly, before another call can change it.
std::string systemText(int error) { return ve_core::os_error_text(std::error_code(error, std::generic_category())); }

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Move-only owner of a descriptor, with -1 for none. Declaring the move operations removes the
// copy operations, so two objects cannot close the same descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Keeps empty parts, which take relies on to refuse them: \"a//b\" gives \"a\", \"\" and \"b\".
// Even empty text gives one part, so front() on the result is valid.
std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> out;
    for (;;) {
        auto at = text.find('/');
        out.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return out;
}

using Rejection = UpdateError;

// A symbolic link waiting to be made. entry keeps the full name from the archive for error
// messages, while path has lost its top folder.
struct Link {
    std::vector<std::string> path;  // below the staged folder
    std::string target;
    std::string entry;
};

// Works through one archive and is meant for a single run, since its counts and links are never
// reset. It borrows the staged descriptor and keeps a reference to the limits, so both must
// outlive it.
class Unpacker {
public:
    Unpacker(int stagedFd, const UnpackLimits& limits) : staged_(stagedFd), limits_(limits) {}

    // An empty result means success; a filled one is the reason for refusal, and whatever was
    // written by then stays for the caller to remove.
    std::optional<Rejection> run(archive* a) {
        archive_entry* entry = nullptr;
        for (;;) {
            const int r = archive_read_next_header(a, &entry);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return readFailure(a);
            // Every header counts, folders and links included. With a limit of 3, the fourth one
            // is refused before anything is made for it.
            if (++entries_ > limits_.maxEntries) {
                return reject(nameOf(entry), fmt::format("more than {} entries", limits_.maxEntries));
            }
            if (auto refused = take(a, entry)) return refused;
        }
        // Until this point no link from the archive exists on disk, so no file could be written
        // through one. A link whose place is already taken by a file or folder fails in symlinkat
        // with EEXIST and refuses the archive.
        if (auto refused = checkLinks()) return refused;
        for (const auto& link : links_) {
            Fd parent = folder(link.path, link.path.size() - 1);
            if (parent.get() < 0) return reject(link.entry, "its folder could not be made");
            if (::symlinkat(link.target.c_str(), parent.get(), link.path.back().c_str()) != 0) {
                return reject(link.entry, systemText(errno));
            }
        }
        return std::nullopt;
    }

private:
    static std::string nameOf(archive_entry* e) {
        const char* name = archive_entry_pathname(e);
        return name != nullptr ? std::string(name) : std::string("(unnamed entry)");
    }

    // Gives a filled optional, so a caller can return it directly as its own refusal.
    std::optional<Rejection> reject(std::string_view entry, std::string_view reason) const {
        return UpdateError::archiveRejected(entry, reason);
    }

    // When the next header cannot be read there is no entry to name, so the message names the last
    // one reached, or \"(archive)\" if there was none.
    std::optional<Rejection> readFailure(archive* a) const {
        const char* why = archive_error_string(a);
        return reject(lastEntry_.empty() ? std::string("(archive)") : lastEntry_,
                      why != nullptr ? why : "the archive cannot be read");
    }

    // Checks one entry and makes its file or folder, or stores its link. The name is checked in
    // full before anything is created, because folder and writeFile use its parts as they are.
    std::optional<Rejection> take(archive* a, archive_entry* e) {
        const char* raw = archive_entry_pathname(e);
        if (raw == nullptr) return reject("(unnamed entry)", "the entry has no name");
        const std::string name(raw);
        lastEntry_ = name;
        if (name.size() > maxPathBytes) return reject(name, "the path is too long");
        if (hasControl(name)) return reject(name, "the path holds a control character");
        if (name.starts_with('/')) return reject(name, "the path is absolute");
        std::string_view trimmed = name;
        // One closing slash is normal for a folder, so kestrova/bin/ becomes kestrova and bin. A
        // second slash leaves an empty part, which the loop below refuses.
        if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
        auto parts = split(trimmed);
        for (const auto& p : parts) {
            if (p.empty() || p == "." || p == "..") return reject(name, "the path has an empty, \".\" or \"..\" component");
        }
        if (parts.front() != topFolder) return reject(name, "the entry lies outside the folder kestrova/");
        parts.erase(parts.begin());
        // Compares the start of this path with each stored link. After a link at lib, an entry lib
        // is a duplicate and lib/x would lie below it. The test is needed here because the link is
        // not on disk yet and could not stop the entry itself.
        for (const auto& link : links_) {
            if (parts.size() >= link.path.size() && std::equal(link.path.begin(), link.path.end(), parts.begin())) {
                return reject(name, parts.size() == link.path.size() ? "the entry is given twice"
                                                                     : "the entry lies below a symbolic link");
            }
        }
        // libarchive keeps a hard link as a property apart from the file type, so the switch below
        // would not catch it.
        if (archive_entry_hardlink(e) != nullptr) return reject(name, "hard links are not accepted");
        const auto type = archive_entry_filetype(e);
        // Only the top folder itself leaves no parts. The staged folder already stands for it, so
        // there is nothing to make. Past this point parts has at least one element, which back()
        // and the end() - 1 in resolveLink depend on.
        if (parts.empty()) {
            if (type != AE_IFDIR) return reject(name, "the top entry is not a folder");
            return std::nullopt;
        }
        switch (type) {
        case AE_IFDIR: {
            Fd dir = folder(parts, parts.size());
            if (dir.get() < 0) return reject(name, "the folder could not be made");
            return std::nullopt;
        }
        case AE_IFREG: return writeFile(a, e, name, parts);
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(e);
            if (target == nullptr || *target == '\0') return reject(name, "the link has no target");
            const std::string_view t(target);
            if (t.size() > maxPathBytes) return reject(name, "the link target is too long");
            if (hasControl(t)) return reject(name, "the link target holds a control character");
            if (t.starts_with('/')) return reject(name, "the link target is absolute");
            // Where it leads is worked out once every link is known: a link may go
            // through links listed after it.
            links_.push_back(Link{parts, std::string(t), name});
            return std::nullopt;
        }
        case AE_IFCHR: return reject(name, "character devices are not accepted");
        case AE_IFBLK: return reject(name, "block devices are not accepted");
        case AE_IFIFO: return reject(name, "FIFOs are not accepted");
        case AE_IFSOCK: return reject(name, "sockets are not accepted");
        default: return reject(name, "the entry type is not accepted");
        }
    }

    // Follows every link through the staged tree as it will stand, other links and
    // ".." included, as the system would: any that leads outside the staged folder,
    // or through more links than the system follows, refuses the archive.
    std::optional<Rejection> checkLinks() {
        std::map<std::vector<std::string>, std::size_t> byPath;
        // Paths are unique here, as take refuses an entry that repeats a stored link.
        for (std::size_t i = 0; i < links_.size(); ++i) byPath.emplace(links_[i].path, i);
        std::vector<LinkState> states(links_.size());
        for (std::size_t i = 0; i < links_.size(); ++i) {
            // The count starts again for each link, and a value above the limit afterwards is how
            // a loop or an overlong chain is told from a target that leads outside.
            std::size_t followed = 0;
            if (!resolveLink(i, byPath, states, followed)) {
                const bool loop = followed > maxLinksFollowed;
                return reject(links_[i].entry,
                              loop ? "the link goes through too many links" : "the link points outside the program folder");
            }
        }
        return std::nullopt;
    }

    enum class LinkMark { Unknown, Resolving, Inside, Outside };
    struct LinkState {
        LinkMark mark = LinkMark::Unknown;
        std::vector<std::string> target;  // below the staged folder, when Inside
    };

    // Resolves link `i` to the path it names below the staged folder; false when that
    // path lies outside it, or when more than the system's number of links (or a
    // loop) stand in the way.
    bool resolveLink(std::size_t i, const std::map<std::vector<std::string>, std::size_t>& byPath,
                     std::vector<LinkState>& states, std::size_t& followed) const {
        LinkState& state = states[i];
        if (state.mark == LinkMark::Inside) return true;
        if (state.mark == LinkMark::Outside) return false;
        // Meeting a link that is still being resolved means the chain has come back to itself. The
        // count is pushed over the limit so that checkLinks reports too many links.
        if (state.mark == LinkMark::Resolving || ++followed > maxLinksFollowed) {
            followed = maxLinksFollowed + 1;
            return false;
        }
        state.mark = LinkMark::Resolving;
        // A target is read from the folder that holds the link. For lib/a with target ../bin/x, at
        // starts as lib, becomes empty at \"..\", and ends as bin, x. One more \"..\" while it was
        // empty would have led outside.
        std::vector<std::string> at(links_[i].path.begin(), links_[i].path.end() - 1);
        bool inside = true;
        for (const auto& step : split(links_[i].target)) {
            if (step.empty() || step == ".") continue;
            if (step == "..") {
                if (at.empty()) {
                    inside = false;
                    break;
                }
                at.pop_back();
                continue;
            }
            at.push_back(step);
            // Each step is looked up as soon as it is added, since a link in the middle of a path
            // changes what a later \"..\" means. The other link's target is already fully
            // resolved, so it replaces at without another lookup.
            if (auto other = byPath.find(at); other != byPath.end()) {
                if (!resolveLink(other->second, byPath, states, followed)) {
                    inside = false;
                    break;
                }
                at = states[other->second].target;
            }
        }
        states[i].mark = inside ? LinkMark::Inside : LinkMark::Outside;
        if (inside) states[i].target = std::move(at);
        return inside;
    }

    // Opens the folder made of the first `count` parts below the staged folder,
    // making missing steps with mode 0755.
    Fd folder(const std::vector<std::string>& parts, std::size_t count) const {
        // Starts from a duplicate, so closing it leaves the staged descriptor open. A count of 0
        // returns the staged folder itself, which is how files directly below it find their
        // parent.
        Fd current(::dup(staged_));
        for (std::size_t i = 0; i < count && current.get() >= 0; ++i) {
            const char* step = parts[i].c_str();
            // mkdirat's mode is reduced by the process umask, so a new folder has its mode set
            // again. One that exists already is fine, as archives list a folder and its files
            // separately.
            if (::mkdirat(current.get(), step, 0755) == 0) {
                ::fchmodat(current.get(), step, 0755, 0);
            } else if (errno != EEXIST) {
                return Fd();
            }
            // If something other than a real folder holds the name, this open fails, the loop
            // stops and the caller gets a negative descriptor. The move closes the step before.
            Fd next(::openat(current.get(), step, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            current = std::move(next);
        }
        return current;
    }

    std::optional<Rejection> writeFile(archive* a, archive_entry* e, const std::string& name,
                                       const std::vector<std::string>& parts) {
        const la_int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
        // Refuses by the declared size before the file is made. With a limit of 100 bytes and 70
        // already written, 30 remain, so a file of 31 is refused. The min keeps the unsigned
        // subtraction from wrapping round.
        if (declared < 0 || static_cast<std::uint64_t>(declared) > limits_.maxBytes - std::min(bytes_, limits_.maxBytes)) {
            return reject(name, fmt::format("the archive unpacks to more than {} bytes", limits_.maxBytes));
        }
        Fd dir = folder(parts, parts.size() - 1);
        if (dir.get() < 0) return reject(name, "its folder could not be made");
        // No setuid, setgid or sticky bit; owners are never restored.
        const mode_t mode = (archive_entry_perm(e) & 0111) != 0 ? 0755 : 0644;
        // O_EXCL makes a second entry with the same path fail instead of overwriting the first.
        // The fchmod that follows undoes the effect of the umask on the mode.
        Fd file(::openat(dir.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.get() < 0) return reject(name, systemText(errno));
        if (::fchmod(file.get(), mode) != 0) return reject(name, systemText(errno));
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int r = archive_read_data_block(a, &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return readFailure(a);
            // Counts the bytes that really come out, whatever size the header declared, and does
            // so before they are written.
            bytes_ += size;
            if (bytes_ > limits_.maxBytes) {
                return reject(name, fmt::format("the archive unpacks to more than {} bytes", limits_.maxBytes));
            }
            const char* data = static_cast<const char*>(block);
            std::size_t done = 0;
            while (done < size) {
                // Blocks carry their own offset because a sparse file skips its holes, and pwrite
                // may write only part of a block, so the loop goes on from done.
                const ssize_t n = ::pwrite(file.get(), data + done, size - done, offset + static_cast<la_int64_t>(done));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return reject(name, systemText(errno));
                }
                done += static_cast<std::size_t>(n);
            }
        }
        // Synced with the whole tree once everything is written and checked; the
        // write-back starts now so those syncs mostly find the work done.
        if (::ftruncate(file.get(), declared) != 0) return reject(name, systemText(errno));
        ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        return std::nullopt;
    }

    int staged_;
    const UnpackLimits& limits_;
    std::uint64_t entries_ = 0;
    std::uint64_t bytes_ = 0;
    std::string lastEntry_;
    std::vector<Link> links_;
};

// One flush of the staged tree's file system: a journal commit per file made unpacking
// thousands of small files about six times slower, and syncfs reports write-back errors of
// every file written since the folder was opened.
bool syncTree(int dirFd) { return ::syncfs(dirFd) == 0; }

// Runs after the links are made. Neither bin nor the program may be a symbolic link, and the
// marker inside the archive must name the version and platform asked for, so an archive of another
// release is refused even if it unpacked well.
std::optional<Rejection> checkResult(int stagedFd, std::string_view version, std::string_view platform) {
    const std::string program = "kestrova/bin/kestrova";
    Fd bin(::openat(stagedFd, "bin", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (bin.get() < 0 || ::fstatat(bin.get(), "kestrova", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IXUSR) == 0) {
        return UpdateError::archiveRejected(program, "the program is missing or not executable");
    }
    const std::string marker = "kestrova/" + std::string(markerPath);
    auto m = readMarkerAt(stagedFd);
    if (!m) return UpdateError::archiveRejected(marker, "the release marker is missing or unreadable");
    if (m->version != version) {
        return UpdateError::archiveRejected(marker, fmt::format("the release is {}, not {}", m->version, version));
    }
    if (m->platform != platform) return UpdateError::archiveRejected(marker, "the release is for another platform");
    return std::nullopt;
}

}  // namespace

// On success the caller gets the path of the staged folder, which stays in parent under its
// temporary name. Any error after the folder is made goes through fail.
ve_core::expected<std::filesystem::path, UpdateError> unpackRelease(const std::filesystem::path& archivePath,
                                                                    const std::filesystem::path& parent,
                                                                    std::string_view version,
                                                                    std::string_view platform,
                                                                    const UnpackLimits& limits) {
    Fd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.get() < 0) return ve_core::unexpected(UpdateError::localFile(systemText(errno)));
    const std::string name = ".kestrova-staged-" + ve_core::new_id();
    // The folder is private while it is being filled, and mkdirat fails if the name exists, so an
    // existing folder is never reused.
    if (::mkdirat(parentFd.get(), name.c_str(), 0700) != 0) {
        return ve_core::unexpected(UpdateError::localFile(systemText(errno)));
    }
    Fd staged(::openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Closes the staged folder before removing it. The error is passed in ready made, so its text
    // is taken from errno before the cleanup can change it.
    auto fail = [&](UpdateError e) -> ve_core::expected<std::filesystem::path, UpdateError> {
        staged.reset();
        removeTreeAt(parentFd.get(), name.c_str());
        return ve_core::unexpected(std::move(e));
    };
    if (staged.get() < 0) return fail(UpdateError::localFile(systemText(errno)));

    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a) return fail(UpdateError::localFile("the archive reader could not be made"));
    // libarchive reads only what is enabled, so other formats such as zip are refused.
    archive_read_support_filter_zstd(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
        const char* why = archive_error_string(a.get());
        return fail(UpdateError::archiveRejected("(archive)", why != nullptr ? why : "the archive cannot be read"));
    }
    Unpacker unpacker(staged.get(), limits);
    if (auto refused = unpacker.run(a.get())) return fail(*refused);
    if (auto refused = checkResult(staged.get(), version, platform)) return fail(*refused);
    if (!syncTree(staged.get())) return fail(UpdateError::localFile("the unpacked release could not be synced"));
    // The folder is opened to other users only after it is complete, checked and synced.
    if (::fchmod(staged.get(), 0755) != 0) return fail(UpdateError::localFile(systemText(errno)));
    ::fsync(parentFd.get());
    return parent / name;
}

}  // namespace kestrova::shell::update
