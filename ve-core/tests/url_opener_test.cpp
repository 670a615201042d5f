/*
 * Tests opening an address in two ways: through a hook that replaces the real opener, and through
 * a fake xdg-open script in a temporary folder that becomes the whole PATH. A started program's
 * failure arrives later through a callback, while a program that can't be started is reported in
 * the return value. PATH is process-wide, so each test that swaps it holds a guard declared after
 * the folder, which restores PATH before the folder is removed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "ve_core/url_opener.hpp"

namespace ve_core {
namespace {

namespace fs = std::filesystem;

class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        // Copied, because the setenv that follows may invalidate the pointer.
        if (const char* p = ::getenv("PATH")) old_ = p;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kestrova-opener-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void write_script(const fs::path& p, const std::string& body) {
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms(0755));
}

TEST(UrlOpener, HookReceivesTheAddress) {
    std::string seen;
    ScopedUrlOpener hook([&](std::string_view url) -> ve_core::expected<void, std::string> {
        // Copies the text, since the view may not outlive the call.
        seen = url;
        return {};
    });
    ASSERT_TRUE(open_url("https://example.test/a?b=c d").has_value());
    EXPECT_EQ(seen, "https://example.test/a?b=c d");
}

TEST(UrlOpener, AddressIsOneArgumentNeverAShellWord) {
    TempDir dir;
    auto out = dir.path / "args";
    // The script records its argument count, then its first argument, one per line. An address
    // split into words would give a count other than 1.
    write_script(dir.path / "xdg-open", "printf '%s\\n' \"$#\" \"$1\" > '" + out.string() + "'\n");
    ScopedPath path(dir.path.string());
    ASSERT_TRUE(open_url("https://x.test/?a=1;touch pwned&b=$(id)").has_value());
    // open_url doesn't wait for the program to end, so poll for up to 200 x 10 ms = 2 s.
    for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the file before printf fills it, so its existence alone doesn't mean the
    // lines are there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(out);
    std::string count, arg;
    std::getline(in, count);
    std::getline(in, arg);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(arg, "https://x.test/?a=1;touch pwned&b=$(id)");
    EXPECT_FALSE(fs::exists(dir.path / "pwned"));
}

TEST(UrlOpener, FailingExitIsReported) {
    TempDir dir;
    write_script(dir.path / "xdg-open", "exit 3\n");
    ScopedPath path(dir.path.string());
    std::mutex m;
    std::condition_variable cv;
    std::string failure;
    ASSERT_TRUE(open_url("https://x.test/", [&](std::string text) {
                    std::lock_guard lock(m);
                    failure = std::move(text);
                    cv.notify_all();
                }).has_value());
    std::unique_lock lock(m);
    // The predicate also covers a callback that ran before the wait began, so its notification
    // can't be lost.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !failure.empty(); }));
    EXPECT_EQ(failure, "xdg-open exited with status 3");
}

TEST(UrlOpener, MissingProgramFailsToStart) {
    TempDir dir;
    ScopedPath path(dir.path.string());
    auto r = open_url("https://x.test/");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ve_core
