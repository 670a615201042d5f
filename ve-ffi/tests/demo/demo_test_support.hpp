/*
 * Gives a test its own directory on disk for the lifetime of one object, and counts how often a
 * piece of text occurs in an output.
 */
#pragma once
// A temporary folder that tests fill with files, removed afterwards.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ve_ffi::test {

struct TempFolder {
    std::filesystem::path path;

    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-demo-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // Resolving links in the temp directory's own path lets tests compare this path with
        // resolved ones.
        path = std::filesystem::canonical(pattern);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path write(const std::string& rel, std::string_view bytes) const {
        const auto file = path / rel;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
};

inline std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    // The search resumes behind the whole match, so overlaps count once: "aa" occurs 1 time in
    // "aaa". The searched text must not be empty, or the position would never advance.
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace ve_ffi::test
