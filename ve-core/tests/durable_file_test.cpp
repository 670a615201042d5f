/*
 * Runs the durable write calls against real temporary folders and checks what is left on disk: the
 * target's contents, the names beside it, and the step and code of a failure. Small helpers read
 * files, list folders, count writer temporaries and backdate files, and the tests compare states
 * built from them. The racing tests use threads, child processes and killed children; their
 * writers fill the file with one repeated letter, so the contents alone show whether two writes
 * were mixed. The last tests cover leftovers removed by age and name, and writes through a
 * temporary that the caller names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ve_core/durable_file.hpp"
#include "ve_core/file_lock.hpp"
#include "ve_core/os_error.hpp"
#include "ve_test/child_processes.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_core {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, just like an empty file. The test with
// killed writers depends on this before the target first exists.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Directory iteration has no defined order, so the names are sorted to make two listings
// comparable with ==. Only the top level is listed.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Counts by the naming scheme alone, so the target and any lock file beside it do not add to the
// result.
std::size_t temporaries_in(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& name : names_in(dir)) n += is_durable_temporary_name(name) ? 1 : 0;
    return n;
}

// Sets a file's modification time `age` into the past.
void age_file(const fs::path& p, std::chrono::seconds age) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value here.
    struct timespec times[2] {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    // Only the whole seconds move: an age of two hours takes 7200 off tv_sec and leaves the
    // nanoseconds alone.
    times[0].tv_sec -= age.count();
    times[1] = times[0];
    // Without AT_SYMLINK_NOFOLLOW, ageing a link would change the file it points to and leave the
    // link itself young.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Whole contents are one letter repeated `size` times; anything else is torn.
std::string whole(char letter, std::size_t size) { return std::string(size, letter); }
// The size is compared first because front() must not be called on an empty string, so `size` has
// to be above zero. For "aab" and size 3, the search for anything but 'a' stops at index 2 and the
// text counts as torn.
bool is_whole(const std::string& text, std::size_t size) {
    return text.size() == size && text.find_first_not_of(text.front()) == std::string::npos;
}

TEST(DurableFile, ReplacesTargetAndLeavesNoTemporary) {
    ve_test::TempDir dir;
    auto target = dir.path() / "a.json";
    ASSERT_TRUE(write_file_durably(target, "old").has_value());
    DurableWriteTimings timings;
    // The second write is far longer than the three bytes it replaces, so the exact comparison
    // below also proves that nothing was cut short.
    ASSERT_TRUE(write_file_durably(target, std::string(100'000, 'x'), 0600, &timings).has_value());
    EXPECT_EQ(read_file(target), std::string(100'000, 'x'));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
    EXPECT_GE(timings.file_sync.count(), 0);
}

TEST(DurableFile, NewFileGetsTheGivenModeLessTheUmask) {
    ve_test::TempDir dir;
    // The umask belongs to the whole process and is inherited, so it is pinned to 022 to make the
    // expected modes the same wherever the test runs.
    const mode_t previous = ::umask(022);
    ASSERT_TRUE(write_file_durably(dir.path() / "s", "x", 0600).has_value());
    ASSERT_TRUE(write_file_durably(dir.path() / "o", "x", 0666).has_value());
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "s").c_str(), &info), 0);
    // The mask drops the file type bits. 0600 has no bits in common with 022 and stays as it is,
    // while 0666 loses the two write bits and becomes 0644.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir.path() / "o").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(DurableFile, EachFailingStepIsReportedTheOldTargetKeptAndNoTemporaryLeft) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture; they get the
        // folder as an argument instead.
        void (*prepare)(const fs::path& dir);
        fs::path target;
        DurableStep step;
        int code;
    };
    // The first case fails late, because a file cannot be renamed over a directory, when the
    // temporary already exists and has to be cleaned up. The other two fail at creation, because
    // the folder for the temporary is missing or is not a folder.
    const Case cases[] = {
        {"directory at the target", [](const fs::path& d) { fs::create_directories(d / "dir.json" / "inner"); },
         "dir.json", DurableStep::Rename, EISDIR},
        {"missing folder", [](const fs::path&) {}, "missing/t.json", DurableStep::Create, ENOENT},
        {"folder is a file", [](const fs::path& d) { std::ofstream(d / "file") << "x"; }, "file/t.json",
         DurableStep::Create, ENOTDIR},
    };
    for (const auto& c : cases) {
        ve_test::TempDir dir;
        c.prepare(dir.path());
        auto target = dir.path() / c.target;
        // Taken after prepare(), so the listing includes what the case set up and any difference
        // later comes from the write.
        auto before = names_in(dir.path());
        auto r = write_file_durably(target, "new bytes");
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().step, c.step) << c.what;
        EXPECT_EQ(r.error().code.value(), c.code) << c.what << ": " << os_error_text(r.error().code);
        EXPECT_EQ(names_in(dir.path()), before) << c.what;
    }
}

TEST(DurableFile, LongTargetNamesStayWithinTheNameLimit) {
    ve_test::TempDir dir;
    // Common Linux file systems allow 255 bytes in a name. Adding the usual parts to 250 letters
    // would give 1 + 250 + 1 + 12 + 4 = 268 for the temporary and 1 + 250 + 5 = 256 for the lock,
    // so neither can carry the full target name.
    const std::string name(250, 'n');
    ASSERT_TRUE(write_file_durably(dir.path() / name, "x").has_value());
    EXPECT_EQ(read_file(dir.path() / name), "x");
    auto lock = FileLock::acquire(dir.path() / name);
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
}

TEST(DurableFile, TemporaryNamesAreRecognised) {
    struct Case {
        std::string_view name;
        bool temporary;
    };
    // The accepted form is a dot, a target name that is not empty, a dot, twelve characters and
    // ".tmp". The refused names each break one part of it: no leading dot, no random part, upper
    // case letters, eleven characters instead of twelve, or nothing between the first two dots.
    const Case cases[] = {
        {".settings.json.abcdefgh1234.tmp", true},
        {".a.0123456789ab.tmp", true},
        {"settings.tmp", false},
        {".main.tmp", false},
        {".tmp_0123abcd", false},
        {".settings.json.ABCDEFGH1234.tmp", false},
        {".settings.json.abcdefgh123.tmp", false},
        {"x.settings.json.abcdefgh1234.tmp", false},
        {"..abcdefgh1234.tmp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_durable_temporary_name(c.name), c.temporary) << c.name;
}

TEST(DurableFile, AbandonedTemporariesGoAtTheNextWriteLiveOnesStay) {
    ve_test::TempDir dir;
    auto target = dir.path() / "settings.json";
    // Left by killed writers: nobody holds their lock, whatever their age.
    auto dead_new = dir.write(".settings.json.aaaaaaaaaaaa.tmp", "half");
    // This one belongs to another target, so its removal shows that a write clears the whole
    // folder and not just its own name.
    auto dead_old = dir.write(".other.bbbbbbbbbbbb.tmp", "half");
    age_file(dead_old, std::chrono::hours(2));
    // A writer in the middle of its write holds the lock on its temporary.
    auto live = dir.write(".settings.json.cccccccccccc.tmp", "being written");
    // A read-only descriptor is enough for flock. The lock belongs to this open file, so an
    // attempt through another open of the same file conflicts with it even inside one process.
    int live_fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live_fd, 0);
    ASSERT_EQ(::flock(live_fd, LOCK_EX), 0);
    // Not of the scheme: never touched.
    auto foreign = dir.write(".settings.json.tmp", "mine");
    // Made old on purpose: it must survive because of its name and not because it is young.
    age_file(foreign, std::chrono::hours(2));

    ASSERT_TRUE(write_file_durably(target, "new").has_value());
    EXPECT_FALSE(fs::exists(dead_new));
    EXPECT_FALSE(fs::exists(dead_old));
    // live_fd has to stay open until after the write, since closing it would drop the lock and
    // make this file look abandoned.
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(foreign));
    ::close(live_fd);
}

TEST(DurableFile, RemovingTheTemporariesOfOneTargetLeavesOthers) {
    ve_test::TempDir dir;
    auto mine = dir.write(".auth-tokens.aaaaaaaaaaaa.tmp", "secret");
    auto other = dir.write(".settings.json.bbbbbbbbbbbb.tmp", "x");
    // A false result means no error. The file is checked separately because the result does not
    // tell whether anything was removed.
    EXPECT_FALSE(remove_durable_temporaries(dir.path() / "auth-tokens"));
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(other));
    // A missing folder holds nothing to remove and is not an error.
    EXPECT_FALSE(remove_durable_temporaries(dir.path() / "missing" / "auth-tokens"));
}

// Writers and checks must share this length, because is_whole() also treats a file of another
// length as torn.
constexpr std::size_t racing_size = 64 * 1024;

// One racing writer: `rounds` whole files of its letter, each read back whole.
// Returns how many writes failed or were seen torn.
int write_racing(const fs::path& target, char letter, int rounds) {
    int faults = 0;
    for (int k = 0; k < rounds; ++k) {
        if (!write_file_durably(target, whole(letter, racing_size)).has_value()) ++faults;
        // The other writer may have replaced the file since the line above, so any single letter
        // is accepted and not only our own. A round can add two faults, one for the write and one
        // for the read.
        if (!is_whole(read_file(target), racing_size)) ++faults;
    }
    return faults;
}

TEST(DurableFile, TwoThreadsWritingOneFileNeverTearIt) {
    ve_test::TempDir dir;
    auto target = dir.path() / "settings.json";
    // Both threads add their totals to this counter, so it has to be atomic.
    std::atomic<int> faults{0};
    std::thread a([&] { faults += write_racing(target, 'a', 150); });
    std::thread b([&] { faults += write_racing(target, 'b', 150); });
    a.join();
    b.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_TRUE(is_whole(read_file(target), racing_size));
    EXPECT_EQ(temporaries_in(dir.path()), 0u);
}

TEST(DurableFile, TwoProcessesWritingOneFileNeverTearIt) {
    ve_test::TempDir dir;
    auto target = dir.path() / "settings.json";
    // Children do not share memory with the test, so they answer by status. The fault count is
    // folded to 0 or 1 because an exit status keeps only eight bits, and 256 faults would read as
    // 0.
    auto statuses = ve_test::run_in_children(
        2, [&](int i) { return write_racing(target, static_cast<char>('a' + i), 150) == 0 ? 0 : 1; });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
    EXPECT_TRUE(is_whole(read_file(target), racing_size));
    EXPECT_EQ(temporaries_in(dir.path()), 0u);
}

TEST(DurableFile, KilledWritersNeverTearTheFileAndTheirTemporariesGo) {
    ve_test::TempDir dir;
    auto target = dir.path() / "object";
    constexpr std::size_t size = 512 * 1024;
    auto writer = [&](char letter) {
        // The letter is captured by value because the parameter is gone once writer() returns.
        return ve_test::start_child([&, letter] {
            // The loop has no end, so a child stops only when it is killed; the return below just
            // gives the lambda its int result.
            for (;;) (void)write_file_durably(target, whole(letter, size));
            return 0;
        });
    };
    pid_t children[2] = {writer('a'), writer('b')};
    // A fixed seed repeats the same delays and choices on each run, although the point where a
    // kill lands still depends on scheduling.
    std::mt19937 random(12345);
    int torn = 0;
    for (int kill = 0; kill < 200; ++kill) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        const int which = static_cast<int>(random() % 2);
        ve_test::kill_child(children[which]);
        const std::string text = read_file(target);
        // Empty text is let through because the target may not exist until some writer finishes
        // its first rename.
        if (!text.empty() && !is_whole(text, size)) ++torn;
        // The slot keeps its letter, 'a' for 0 and 'b' for 1, and the restart keeps two writers
        // racing for the next kill.
        children[which] = writer(which == 0 ? 'a' : 'b');
    }
    // Both writers must be gone before the last write: a live one would keep its locked temporary
    // and could replace the target with its own letter.
    ve_test::kill_child(children[0]);
    ve_test::kill_child(children[1]);
    EXPECT_EQ(torn, 0);
    // This write also sweeps up what the killed writers left, which is why the count below is
    // expected to be zero.
    ASSERT_TRUE(write_file_durably(target, whole('c', size)).has_value());
    EXPECT_EQ(temporaries_in(dir.path()), 0u);
    EXPECT_TRUE(is_whole(read_file(target), size));
}

TEST(DurableFile, StepNamesAndOsErrorText) {
    EXPECT_EQ(durable_step_name(DurableStep::Create), "create");
    EXPECT_EQ(durable_step_name(DurableStep::Write), "write");
    EXPECT_EQ(durable_step_name(DurableStep::Sync), "sync");
    EXPECT_EQ(durable_step_name(DurableStep::Rename), "rename");
    EXPECT_EQ(os_error_text(std::error_code(2, std::generic_category())), "No such file or directory (os error 2)");
}

// Leftovers of the fixed temporary names older versions wrote through go once
// nothing has touched them for the stale age; anything else stays.
TEST(StaleLeftovers, OnlyOldRegularFilesOfTheirNameGo) {
    ve_test::TempDir tmp;
    const auto old_file = tmp.write("settings.tmp", "half");
    // Five seconds past the limit keeps the result clear of the exact boundary.
    age_file(old_file, stale_temporary_age + std::chrono::seconds(5));
    const auto young = tmp.write("HEAD.tmp", "being written by an older version");
    const auto linked = tmp.write("real.json", "keep");
    const auto link = tmp.path() / "link.tmp";
    // The link and the folder are as old as the file that goes, so only their type can save them.
    fs::create_symlink(linked, link);
    age_file(link, stale_temporary_age + std::chrono::seconds(5));
    const auto folder = tmp.mkdir("folder.tmp");
    age_file(folder, stale_temporary_age + std::chrono::seconds(5));

    EXPECT_TRUE(remove_stale_leftover(old_file));
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_FALSE(remove_stale_leftover(young));
    EXPECT_FALSE(remove_stale_leftover(link));
    EXPECT_FALSE(remove_stale_leftover(folder));
    EXPECT_FALSE(remove_stale_leftover(tmp.path() / "missing.tmp"));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(read_file(linked), "keep");

    // By a pattern over a folder.
    for (const char* name : {".tmp_0a", ".tmp_0b", "other"}) {
        // All three names are equally old, so "other" survives only because the pattern rejects
        // it.
        age_file(tmp.write(name, "x"), stale_temporary_age + std::chrono::seconds(5));
    }
    const auto pattern = [](std::string_view name) { return name.starts_with(".tmp_"); };
    EXPECT_EQ(remove_stale_leftovers(tmp.path(), pattern), 2u);
    EXPECT_TRUE(fs::exists(tmp.path() / "other"));
    // A missing folder gives a count of zero.
    EXPECT_EQ(remove_stale_leftovers(tmp.path() / "missing", pattern), 0u);
}

}  // namespace
TEST(WriteFileThrough, ReplacesTargetAndConsumesAnOlderLongerTemporary) {
    ve_test::TempDir tmp;
    const auto target = tmp.write("f", "old contents");
    // Writing over this file without emptying it would leave "newonger leftover from a failed
    // write" in the target.
    const auto temporary = tmp.write("f.tmp", "a longer leftover from a failed write");
    auto written = write_file_through(target, temporary, "new");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST(WriteFileThrough, FailedRenameKeepsTheNewBytesInTheTemporary) {
    ve_test::TempDir tmp;
    // The target is the folder "f" itself, which holds a file, so the temporary can be written but
    // not renamed over it.
    const auto target = tmp.write("f/inside", "x").parent_path();
    const auto temporary = tmp.path() / "f.tmp";
    auto written = write_file_through(target, temporary, "fresh");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().step, DurableStep::Rename);
    EXPECT_EQ(written.error().code, std::errc::is_a_directory);
    // write_file_durably() cleans up after a failed rename, but here the caller owns the
    // temporary's name and the new bytes remain there.
    EXPECT_EQ(read_file(temporary), "fresh");
}

TEST(WriteFileThrough, NeverWritesThroughASecondNameAtTheTemporary) {
    ve_test::TempDir outside;
    const auto other = outside.write("precious", "someone else's bytes");
    ve_test::TempDir tmp;
    const auto target = tmp.write("f", "old");
    const auto temporary = tmp.path() / "f.tmp";
    // Both names now lead to the same file, so opening the temporary and writing in place would
    // change "precious" too. The write has to put a fresh file at that name.
    std::filesystem::create_hard_link(other, temporary);
    ASSERT_TRUE(write_file_through(target, temporary, "new").has_value());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(other), "someone else's bytes");
}

TEST(WriteFileThrough, MissingFolderIsNotCreated) {
    ve_test::TempDir tmp;
    const auto folder = tmp.path() / "gone";
    auto written = write_file_through(folder / "f", folder / "f.tmp", "x");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().step, DurableStep::Create);
    EXPECT_EQ(os_error_text(written.error().code), "No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace ve_core
