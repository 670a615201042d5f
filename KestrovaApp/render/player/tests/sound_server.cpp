/*
 * Runs a private PulseAudio daemon with a null sink, and a parec process that records what the
 * sink plays, so tests can examine the sound output. SoundServer::start spawns the daemon, waits
 * for its socket, then starts the recorder and waits for its first samples; a failure at any step
 * returns a message and tears down what was started. The recording is a growing raw file, which
 * MonitorRecording measures and reads while it is being written. One server may be shared by the
 * process: startSharedSoundServer publishes its address and sink through environment variables, so
 * it must run before anything connects to a sound server.
 */
#include "sound_server.hpp"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

// The process environment as POSIX defines it; the program has to declare it itself.
extern char** environ;

namespace kestrova::render::testing {
namespace {

// The caller's environment with `set` replacing (or adding) the named entries and
// `drop` removed.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& set,
                                         const std::vector<std::string>& drop) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // Names are compared whole, up to the first '=', so dropping PULSE_SINK would leave a
        // longer name that begins with it.
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [n, v] : set) replaced = replaced || n == name;
        for (const auto& n : drop) replaced = replaced || n == name;
        if (!replaced) env.push_back(entry);
    }
    // Added after the old entries of the same names were left out, so each name set here has one
    // value.
    for (const auto& [n, v] : set) env.push_back(n + "=" + v);
    return env;
}

// Starts `argv` with `env`, its output going to `outputPath` (stdout) and `logPath`
// (stderr); -1 when it cannot be started. The child is ended with this process, so a
// test killed half-way leaves no server behind.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& outputPath,
            const std::string& logPath) {
    // The pointer arrays are built before the fork, because allocating memory in the child could
    // deadlock on a lock held by another thread. They point into argv and env, which outlive the
    // call, and end in null as execve requires.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // Taken before the fork so the child can compare it with its own parent.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    // The parent returns here with the child's id, or with -1 when fork failed. A program that
    // cannot be executed is not seen here; that child exits with 127.
    if (pid != 0) return pid;
    // In the child: only calls that are safe after fork.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would come; the child then has
    // another parent and exits by itself.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The log is appended to, while the output file above starts empty, so sizes and offsets in it
    // count from this child's first byte.
    const int err = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
}

// Ends a child politely, then firmly, and reaps it.
void endChild(pid_t pid) {
    // kill with 0 or -1 would signal a whole group of processes, so an id that stands for no child
    // must stop here.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Up to 200 waits of 10 ms give the child about two seconds to exit before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A successful connect shows that something is listening on the path; no data is exchanged.
bool socketAnswers(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is never written, so the path stays terminated.
    // A longer path would be cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// The last 600 bytes of a log for an error message, or empty when the file cannot be opened.
std::string tailOf(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    return all.right(600).trimmed().toStdString();
}

std::unique_ptr<SoundServer> sharedServer;
// Tells why there is no shared server: first that none was asked for, then the error of a failed
// start; empty once one has started.
std::string sharedProblem = "the sound device tests run with KESTROVA_TEST_SOUND_SERVER=1 "
                            "(ctest: kestrova_render_player_sound_device_tests)";

}  // namespace

ve_core::expected<std::unique_ptr<SoundServer>, std::string> SoundServer::start(std::chrono::milliseconds limit) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (daemon.isEmpty()) return ve_core::unexpected(std::string("the pulseaudio program is not installed"));
    const QString parec = QStandardPaths::findExecutable(QStringLiteral("parec"));
    if (parec.isEmpty()) return ve_core::unexpected(std::string("the parec program (pulseaudio-utils) is not installed"));

    // Owned from here on, so each early return below runs the destructor, which ends the children
    // and removes the folder.
    std::unique_ptr<SoundServer> server(new SoundServer);
    // A short path: the socket's name must fit in sun_path.
    server->dir_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/kestrova-sound-XXXXXX"));
    if (!server->dir_->isValid()) return ve_core::unexpected(std::string("no folder for the sound server"));
    server->folder_ = server->dir_->path().toStdString();
    const std::string socket = server->folder_ + "/native";
    const std::string log = server->folder_ + "/server.log";

    // Everything the daemon keeps (cookie, state) goes to its own folder.
    const auto env = environmentWith({{"HOME", server->folder_},
                                      {"XDG_RUNTIME_DIR", server->folder_},
                                      {"XDG_CONFIG_HOME", server->folder_ + "/config"},
                                      {"XDG_STATE_HOME", server->folder_ + "/state"}},
                                     {"PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE", "DBUS_SESSION_BUS_ADDRESS"});
    // The sink before the socket, so a socket that answers has its sink.
    const std::string sinkModule =
        fmt::format("--load=module-null-sink sink_name={} format=float32le rate=48000 channels=2", sinkName);
    // Anonymous access lets the recorder and the tests connect without sharing the daemon's
    // cookie.
    const std::string socketModule = fmt::format("--load=module-native-protocol-unix auth-anonymous=1 socket={}", socket);
    // The daemon stays in the foreground, so pid_ is the server itself and waitpid can see it
    // exit. With -n it loads no default script, only the two modules given here.
    server->pid_ = spawn({daemon.toStdString(), "--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1",
                          "--disallow-exit", "--log-target=stderr", sinkModule, socketModule},
                         env, "/dev/null", log);
    if (server->pid_ <= 0) return ve_core::unexpected(std::string("the pulseaudio program could not be started"));

    // One deadline covers both waits, so time spent on the socket is taken from the time left for
    // the recorder.
    const auto end = std::chrono::steady_clock::now() + limit;
    // Returns an empty string once ready() holds, otherwise the reason with the end of the
    // server's log.
    const auto waitFor = [&](auto&& ready, const char* what) -> std::string {
        while (!ready()) {
            int status = 0;
            if (::waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
                // waitpid has reaped the child, and its id may be reused, so the destructor must
                // not signal it.
                server->pid_ = -1;
                return "the sound server exited: " + tailOf(log);
            }
            if (std::chrono::steady_clock::now() > end) return fmt::format("{}: {}", what, tailOf(log));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    };
    if (auto problem = waitFor([&] { return socketAnswers(socket); }, "the sound server did not answer in time");
        !problem.empty()) {
        return ve_core::unexpected(problem);
    }

    // An idle null sink renders up to 2 s ahead and takes a new stream only when that
    // block ends; the recorder's short latency shortens its blocks from then on, so
    // its first samples mark the sink as ready for a stream that starts at once.
    server->monitor_ = std::make_unique<MonitorRecording>(parec.toStdString(), server->address(), server->folder_);
    if (!server->monitor_->running()) return ve_core::unexpected(std::string("the parec program could not be started"));
    // 4800 frames are a tenth of a second at 48000 Hz.
    if (auto problem = waitFor([&] { return server->monitor_->recordedFrames() >= 4800; },
                               "the sound server's sink did not start playing in time");
        !problem.empty()) {
        return ve_core::unexpected(problem);
    }
    return server;
}

// The recorder ends before the server it reads from. The folder is a member, so it is removed
// after this body, when both processes are gone.
SoundServer::~SoundServer() {
    monitor_.reset();
    endChild(pid_);
}

std::string SoundServer::address() const { return "unix:" + folder_ + "/native"; }

MonitorRecording::MonitorRecording(const std::string& parec, const std::string& serverAddress,
                                   const std::string& folder)
    : path_(folder + "/monitor.raw") {
    const auto env = environmentWith({{"PULSE_SERVER", serverAddress}}, {});
    // The raw samples go to standard output, which spawn directs into path_. A null sink offers
    // what it plays as a source with its own name and ".monitor".
    pid_ = spawn({parec, "--raw", fmt::format("--device={}.monitor", SoundServer::sinkName), "--format=float32le",
                  "--rate=48000", "--channels=2", "--latency-msec=20"},
                 env, path_, folder + "/parec.log");
}

MonitorRecording::~MonitorRecording() { endChild(pid_); }

// A frame is two channels of 4-byte floats, 8 bytes, so the file's size gives the count without
// reading it; 0 while there is no file.
std::int64_t MonitorRecording::recordedFrames() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size) / 8;
}

// Takes a frame number, not a sample number, and returns left and right samples interleaved, from
// there to the end of what has been written.
std::vector<float> MonitorRecording::samplesFrom(std::int64_t first) const {
    QFile f(QString::fromStdString(path_));
    if (!f.open(QIODevice::ReadOnly) || !f.seek(first * 8)) return {};
    const QByteArray bytes = f.readAll();
    // Whole frames only: the recorder may be mid-write.
    std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / 8 * 2);
    // Of 20 bytes read, 20 / 8 * 2 = 4 floats are kept, so 16 bytes are copied and the partial
    // frame is left out.
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

void startSharedSoundServer() {
    if (qgetenv("KESTROVA_TEST_SOUND_SERVER") != "1") return;
    auto server = SoundServer::start();
    if (!server) {
        // A failed start does not end the test run; the message is kept for whoever asks.
        sharedProblem = "no sound server: " + server.error();
        return;
    }
    sharedServer = std::move(*server);
    sharedProblem.clear();
    // Set in this process, so PulseAudio clients created later in it reach the private server and
    // its null sink by default.
    qputenv("PULSE_SERVER", QByteArray::fromStdString(sharedServer->address()));
    qputenv("PULSE_SINK", SoundServer::sinkName);
}

// Runs the destructor, which ends both processes; does nothing when no server was started.
void stopSharedSoundServer() { sharedServer.reset(); }

// Null until a start succeeds and again after the stop. The server stays owned here.
const SoundServer* sharedSoundServer() { return sharedServer.get(); }

const std::string& sharedSoundServerProblem() { return sharedProblem; }

}  // namespace kestrova::render::testing
