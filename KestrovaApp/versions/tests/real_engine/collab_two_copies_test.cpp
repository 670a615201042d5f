// Two copies of the application, each its own process with its own home and user
// folders, in one session over loopback with the real engine: the second joins with
// the host's code and opens the host's timeline, both list each other, an edit on the
// joiner reaches the host's timeline, and while nobody edits neither side reloads;
// saves made before a peer's edit was adopted keep it; the joiner plays the host's
// media from the copy it received and never writes that copy's path back.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;

class AppCopy {
public:
    explicit AppCopy(const QString& home) {
        for (const char* sub : {"data", "cache", "config", "Videos"}) QDir().mkpath(home + "/" + sub);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_CACHE_HOME", home + "/cache");
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_VIDEOS_DIR", home + "/Videos");
        env.insert("KESTROVA_COLLAB_LISTEN", "127.0.0.1:0");
        env.insert("KESTROVA_RELAY_URL", "none");
        env.insert("KESTROVA_TOKEN_STORE", "file");
        env.insert("KESTROVA_ACCOUNT_URL", "http://127.0.0.1:1");
        env.insert("KESTROVA_AI_PROXY_URL", "http://127.0.0.1:1");
        env.insert("KESTROVA_LOG", "warn");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process_.setProcessEnvironment(env);
        // Each copy runs in its own home: a path through /proc/self/cwd names a file
        // only that copy can see.
        process_.setWorkingDirectory(home);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QString::fromUtf8(KESTROVA_COLLAB_APP_DRIVER), {});
        if (!process_.waitForStarted(60000)) throw std::runtime_error("the copy did not start");
    }
    ~AppCopy() {
        process_.write("quit\n");
        if (!process_.waitForFinished(20000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // The reply to one command; throws when none comes within the deadline.
    std::string ask(const std::string& command, std::chrono::milliseconds limit = 120s) {
        process_.write((command + "\n").c_str());
        process_.waitForBytesWritten(5000);
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (process_.canReadLine()) {
                // Lines without the mark are the engine's log.
                const QByteArray line = process_.readLine().trimmed();
                if (line.startsWith("@@ ")) return line.mid(3).toStdString();
            }
            if (std::chrono::steady_clock::now() > until || process_.state() != QProcess::Running) {
                throw std::runtime_error("no reply to " + command);
            }
            process_.waitForReadyRead(200);
        }
    }
    std::string ok(const std::string& command) {
        std::string reply = ask(command);
        if (reply.rfind("ok", 0) != 0) throw std::runtime_error(command + ": " + reply);
        return reply.size() > 3 ? reply.substr(3) : std::string();
    }
    // One poll's numbers: peers, reloads, clips, active.
    std::map<std::string, long> poll() {
        std::map<std::string, long> out;
        std::istringstream words(ok("poll"));
        std::string word;
        while (words >> word) {
            const auto eq = word.find('=');
            if (eq != std::string::npos) out[word.substr(0, eq)] = std::stol(word.substr(eq + 1));
        }
        return out;
    }

private:
    QProcess process_;
};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QThread::msleep(200);
    }
    return true;
}

TEST(CollabTwoCopies, AJoinerSeesTheHostTheirEditsArriveAndQuietPollsReloadNothing) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    AppCopy host(tmp.path() + "/host");
    AppCopy joiner(tmp.path() + "/joiner");

    const std::string code = host.ok("host");
    ASSERT_FALSE(code.empty());
    // The host's work before anyone joins is what the session starts from.
    ASSERT_EQ(host.ok("edit"), "");
    ASSERT_EQ(host.poll()["clips"], 1);
    ASSERT_EQ(joiner.ok("join " + code), "");

    std::map<std::string, long> h, j;
    ASSERT_TRUE(eventually([&] {
        host.ok("tick");
        joiner.ok("tick");
        h = host.poll();
        j = joiner.poll();
        return h["peers"] >= 1 && j["peers"] >= 1 && j["active"] == 1;
    })) << "host peers " << h["peers"] << ", joiner peers " << j["peers"];

    // The joiner opens the host's timeline, and the join takes nothing from the host.
    const long before = h["clips"];
    EXPECT_EQ(before, 1) << "the host's clip was lost in the join";
    EXPECT_EQ(j["clips"], before);
    ASSERT_EQ(joiner.ok("edit"), "");
    ASSERT_TRUE(eventually([&] {
        h = host.poll();
        return h["clips"] == before + 1;
    })) << "the joiner's clip never reached the host";
    EXPECT_GE(h["reloads"], 1);

    // Nobody edits now: once any echo has settled, ten polls on each side adopt nothing.
    QThread::msleep(3000);
    const long hostReloads = host.poll()["reloads"];
    const long joinerReloads = joiner.poll()["reloads"];
    for (int i = 0; i < 10; ++i) {
        h = host.poll();
        j = joiner.poll();
    }
    EXPECT_EQ(h["reloads"] - hostReloads, 0);
    EXPECT_EQ(j["reloads"] - joinerReloads, 0);
    EXPECT_EQ(h["clips"], j["clips"]);
}

// Host and joiner in one session, each with the host's one text clip loaded.
void joinAndSettle(AppCopy& host, AppCopy& joiner, long hostClips) {
    const std::string code = host.ok("host");
    ASSERT_FALSE(code.empty());
    for (long i = 0; i < hostClips; ++i) ASSERT_EQ(host.ok("edit"), "");
    ASSERT_EQ(joiner.ok("join " + code), "");
    std::map<std::string, long> h, j;
    ASSERT_TRUE(eventually([&] {
        host.ok("tick");
        joiner.ok("tick");
        h = host.poll();
        j = joiner.poll();
        return h["peers"] >= 1 && j["peers"] >= 1 && j["active"] == 1 && j["clips"] == hostClips;
    })) << "host peers " << h["peers"] << ", joiner clips " << j["clips"];
}

long revision(AppCopy& copy) { return std::stol(copy.ok("revision")); }

TEST(CollabTwoCopies, SavesOfATimelineReadBeforeAPeersEditKeepThatEdit) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    AppCopy host(tmp.path() + "/host");
    AppCopy joiner(tmp.path() + "/joiner");
    joinAndSettle(host, joiner, 2);

    // Each moves one clip; neither move is saved until its 600 ms have passed.
    ASSERT_EQ(host.ok("move 0 5"), "");
    ASSERT_EQ(joiner.ok("move 1 7"), "");
    const long joinerBefore = revision(joiner);
    ASSERT_EQ(host.ok("advance 600"), "");
    ASSERT_TRUE(eventually([&] { return revision(joiner) > joinerBefore; })) << "the host's move never arrived";

    // The joiner has not adopted the host's move; its marker saves its whole model.
    const long hostBefore = revision(host);
    ASSERT_EQ(joiner.ok("mark from-joiner"), "");
    ASSERT_TRUE(eventually([&] { return revision(host) > hostBefore; })) << "the joiner's edit never arrived";
    // Nor has the host adopted the joiner's move and marker.
    ASSERT_EQ(host.ok("mark from-host"), "");
    ASSERT_EQ(joiner.ok("advance 600"), "");

    const std::string expected = "markers=from-host,from-joiner starts=5,7";
    std::string h, j;
    ASSERT_TRUE(eventually([&] {
        host.poll();
        joiner.poll();
        h = host.ok("state");
        j = joiner.ok("state");
        return h == expected && j == expected;
    })) << "host: " << h << "; joiner: " << j;
}

TEST(CollabTwoCopies, TheJoinerPlaysTheHostsMediaFromItsCopyAndKeepsTheHostsPath) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/host/media"));
    {
        QFile file(tmp.path() + "/host/media/clipA.mp4");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 * 1024, 'v'));
    }
    AppCopy host(tmp.path() + "/host");
    AppCopy joiner(tmp.path() + "/joiner");
    joinAndSettle(host, joiner, 0);

    // Imported as the editor names it, "clipA", from a path only the host can see.
    const std::string hostPath = "/proc/self/cwd/media/clipA.mp4";
    ASSERT_EQ(host.ok("import " + hostPath), "");
    ASSERT_EQ(host.ok("advance 600"), "");
    ASSERT_EQ(host.ok("media"), "clipA=" + hostPath);

    // The joiner's editor shows the item with the copy it received.
    const std::string joinerCache = (tmp.path() + "/joiner/cache/").toStdString();
    std::string media;
    ASSERT_TRUE(eventually([&] {
        joiner.poll();
        media = joiner.ok("media");
        return media.rfind("clipA=" + joinerCache, 0) == 0;
    })) << media;
    ASSERT_EQ(joiner.ok("edit"), "");
    ASSERT_TRUE(eventually([&] { return host.poll()["clips"] == 1; })) << "the joiner's edit never arrived";

    ASSERT_EQ(joiner.ok("leave"), "");
    ASSERT_EQ(host.ok("leave"), "");
    EXPECT_EQ(host.ok("stored"), "clipA=" + hostPath + ":online");
    EXPECT_EQ(host.ok("media"), "clipA=" + hostPath);
    // The joiner's project names the host's file too; without the session it is not here.
    EXPECT_EQ(joiner.ok("stored"), "clipA=" + hostPath + ":offline");
}

}  // namespace
