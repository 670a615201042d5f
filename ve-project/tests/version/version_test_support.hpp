#pragma once
// A fresh project folder with an initialised repository and a fixed clock, for
// the tests of the object store, references and commits.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ve_core/durable_file.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_project/version/repository.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_project::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The value, or the test stops with the failure's text.
template <class T, class E>
T must(ve_core::expected<T, E> r) {
    if (!r.has_value()) throw std::runtime_error(r.error().text());
    return std::move(*r);
}
inline void must(const ProjectResult<void>& r) {
    if (!r.has_value()) throw std::runtime_error(r.error().text());
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file (and its folders) left by a writer long gone: older than the stale age
// of temporaries.
inline void put_stale_file(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    put_file(path, "half of an old write");
    struct timespec times[2] {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= ve_core::stale_temporary_age.count() + 5;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Every path under `folder`, relative to it, with each regular file's bytes.
inline std::set<std::pair<std::string, std::string>> tree_of(const std::filesystem::path& folder) {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        std::string content = e.is_regular_file() ? file_text(e.path()) : "<dir>";
        out.emplace(std::filesystem::relative(e.path(), folder).string(), content);
    }
    return out;
}

class RepositoryTest : public ::testing::Test {
protected:
    RepositoryTest() : clock_(std::chrono::system_clock::time_point(std::chrono::seconds(1712345678))) {
        auto made = init_repository(dir_.path());
        if (!made.has_value()) throw std::runtime_error(made.error().text());
        repo_ = *made;
    }

    const std::filesystem::path& folder() const { return dir_.path(); }
    std::filesystem::path head_file() const { return repo_.root / "HEAD"; }
    std::filesystem::path ref_file(const std::string& branch) const { return repo_.refs / "heads" / branch; }

    ve_test::TempDir dir_;
    ve_core::ManualWallClock clock_;
    ve_core::ScopedWallClock fixed_clock_{clock_};
    Repository repo_;
};

}  // namespace ve_project::testing
