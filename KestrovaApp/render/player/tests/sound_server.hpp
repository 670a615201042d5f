#pragma once
// A private sound server for the tests that need a real sound output: a PulseAudio
// daemon with one null sink, reached through its own socket in a folder of its own,
// so it neither needs nor touches a desktop's server. Started before the application
// object, since Qt Multimedia connects to the server once per process.
#include "ve_core/expected.hpp"

#include <QTemporaryDir>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::render::testing {

// Records the sink's monitor (what the sink plays) as 48 kHz stereo float to a file
// for as long as it lives; a file keeps the samples away from a pipe someone would
// have to drain.
class MonitorRecording {
public:
    MonitorRecording(const std::string& parec, const std::string& serverAddress, const std::string& folder);
    ~MonitorRecording();
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    bool running() const { return pid_ > 0; }
    // Frames recorded so far.
    std::int64_t recordedFrames() const;
    // The interleaved samples recorded from frame `first` on.
    std::vector<float> samplesFrom(std::int64_t first) const;

private:
    std::string path_;
    pid_t pid_ = -1;
};

class SoundServer {
public:
    static constexpr const char* sinkName = "kestrova_test_sink";

    // Starts the daemon, waits until its socket answers and its sink plays in short
    // blocks, and starts recording the sink's monitor. The error says why not (no
    // `pulseaudio` program, no `parec`, the daemon refused to start).
    static ve_core::expected<std::unique_ptr<SoundServer>, std::string> start(
        std::chrono::milliseconds limit = std::chrono::seconds(60));
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // "unix:<socket>", the value clients take in PULSE_SERVER.
    std::string address() const;
    const MonitorRecording& monitor() const { return *monitor_; }

private:
    SoundServer() = default;

    std::unique_ptr<QTemporaryDir> dir_;
    std::string folder_;
    pid_t pid_ = -1;
    std::unique_ptr<MonitorRecording> monitor_;
};

// The server main() started when KESTROVA_TEST_SOUND_SERVER=1, or none with the
// reason a test prints when it skips.
void startSharedSoundServer();
void stopSharedSoundServer();
const SoundServer* sharedSoundServer();
const std::string& sharedSoundServerProblem();

}  // namespace kestrova::render::testing
