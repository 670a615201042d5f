/*
 * Holds the path of a program to start once the application is done, then replaces the process
 * with it. requestRestart stores the path under a mutex, a later request overwriting an earlier
 * one. finishWithRestart has to be the last step of the program, since a successful exec does not
 * return and runs no destructors or exit handlers.
 */
#include "shell/update/program_restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kestrova::shell::update {
namespace {

std::mutex restartMutex;
std::optional<std::string> restartProgram;  // the one restart a process can ask for

// Descriptors stay open across exec unless flagged, so the old program's files and sockets would
// leak into the new one. The standard streams 0 to 2 are kept. Without /proc the numbers 3 to
// 65535 are tried in turn, and fcntl merely fails on unused ones.
void markDescriptorsCloseOnExec() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        return;
    }
    const int own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

int systemExec(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return errno;
}

}  // namespace

void requestRestart(std::string program) {
    std::lock_guard lock(restartMutex);
    restartProgram = std::move(program);
}

std::optional<std::string> pendingRestart() {
    std::lock_guard lock(restartMutex);
    return restartProgram;
}

int finishWithRestart(int status, const std::vector<std::string>& args, const ExecFunction& exec) {
    auto program = pendingRestart();
    if (!program) return status;
    markDescriptorsCloseOnExec();
    // Coming back at all means that the start failed: the result is read as an errno, and the exit
    // status becomes 1 whatever `status` was.
    const int error = exec ? exec(*program, args) : systemExec(*program, args);
    std::fprintf(stderr, "kestrova: could not start the updated program %s: %s\n", program->c_str(),
                 std::strerror(error));
    return 1;
}

}  // namespace kestrova::shell::update
