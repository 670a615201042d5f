#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ve_core/durable_file.hpp"
#include "ve_core/os_error.hpp"

namespace ve_core {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kestrova-durable-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DurableFile, ReplacesTargetAndLeavesNoTemporary) {
    TempDir dir;
    auto target = dir.path / "a.json";
    auto tmp = dir.path / "a.tmp";
    ASSERT_TRUE(write_file_durably(target, tmp, "old").has_value());
    DurableWriteTimings timings;
    ASSERT_TRUE(write_file_durably(target, tmp, std::string(100'000, 'x'), 0600, &timings).has_value());
    EXPECT_EQ(read_file(target), std::string(100'000, 'x'));
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_GE(timings.file_sync.count(), 0);
}

TEST(DurableFile, NewFileGetsTheGivenMode) {
    TempDir dir;
    ::umask(022);
    ASSERT_TRUE(write_file_durably(dir.path / "s", dir.path / "s.tmp", "x", 0600).has_value());
    struct stat info {};
    ASSERT_EQ(::stat((dir.path / "s").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DurableFile, EachFailingStepIsReportedAndTheOldTargetKept) {
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& dir);
        fs::path target;
        fs::path tmp;
        DurableStep step;
        int code;
    };
    const Case cases[] = {
        {"directory at the temporary path", [](const fs::path& d) { fs::create_directory(d / "t.tmp"); }, "t.json",
         "t.tmp", DurableStep::Create, EISDIR},
        {"directory at the target", [](const fs::path& d) { fs::create_directories(d / "dir.json" / "inner"); },
         "dir.json", "dir.tmp", DurableStep::Rename, EISDIR},
        {"missing folder", [](const fs::path&) {}, "missing/t.json", "missing/t.tmp", DurableStep::Create, ENOENT},
    };
    for (const auto& c : cases) {
        TempDir dir;
        c.prepare(dir.path);
        auto target = dir.path / c.target;
        bool had_target = fs::is_regular_file(target);
        if (!fs::exists(target) && fs::exists(target.parent_path())) {
            std::ofstream(target) << "previous bytes";
            had_target = true;
        }
        auto r = write_file_durably(target, dir.path / c.tmp, "new bytes");
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().step, c.step) << c.what;
        EXPECT_EQ(r.error().code.value(), c.code) << c.what << ": " << os_error_text(r.error().code);
        if (had_target) {
            EXPECT_EQ(read_file(target), "previous bytes") << c.what;
        }
        EXPECT_FALSE(fs::exists(dir.path / "missing")) << c.what;
    }
}

TEST(DurableFile, StepNamesAndOsErrorText) {
    EXPECT_EQ(durable_step_name(DurableStep::Create), "create");
    EXPECT_EQ(durable_step_name(DurableStep::Write), "write");
    EXPECT_EQ(durable_step_name(DurableStep::Sync), "sync");
    EXPECT_EQ(durable_step_name(DurableStep::Rename), "rename");
    EXPECT_EQ(os_error_text(std::error_code(2, std::generic_category())), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ve_core
