#pragma once
// A project folder whose working file cannot be replaced: a folder with a file in it
// stands where the file goes, so every write fails at its rename. The file itself
// waits beside it, untouched, and is put back on release.
#include <filesystem>
#include <fstream>
#include <string>

namespace ve_project::testing {

class BlockedWorkingFile {
public:
    explicit BlockedWorkingFile(const std::filesystem::path& folder)
        : file_(folder / "project.vesk"), aside_(folder / "project.vesk.aside") {
        std::error_code ec;
        std::filesystem::rename(file_, aside_, ec);
        std::filesystem::create_directory(file_);
        std::ofstream(file_ / "keep") << "x";
    }
    ~BlockedWorkingFile() { release(); }
    BlockedWorkingFile(const BlockedWorkingFile&) = delete;
    BlockedWorkingFile& operator=(const BlockedWorkingFile&) = delete;

    // The working file's bytes while it is blocked.
    std::string bytes() const {
        std::ifstream in(aside_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void release() {
        if (released_) return;
        released_ = true;
        std::error_code ec;
        std::filesystem::remove_all(file_, ec);
        std::filesystem::rename(aside_, file_, ec);
    }

private:
    std::filesystem::path file_;
    std::filesystem::path aside_;
    bool released_ = false;
};

}  // namespace ve_project::testing
