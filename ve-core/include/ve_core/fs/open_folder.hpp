#pragma once
// A folder held open by its descriptor, so that what is then created, replaced,
// locked or removed in it lands in that very folder, whatever links or renames
// change its path meanwhile.
#include <utility>

namespace ve_core::fs {

class OpenFolder {
public:
    // Takes over `fd`, a descriptor opened with O_DIRECTORY.
    explicit OpenFolder(int fd) noexcept : fd_(fd) {}
    OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OpenFolder& operator=(OpenFolder&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() { close(); }

    int fd() const noexcept { return fd_; }

private:
    void close() noexcept;

    int fd_ = -1;
};

}  // namespace ve_core::fs
