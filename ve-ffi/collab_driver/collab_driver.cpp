// A small program that drives one copy of the engine through its C interface, one
// command per line on standard input, one answer per line on standard output
// ("ok ..." or "err ..."). The end-to-end collaboration test runs several of them,
// each with its own home folder, as separate copies of the application would.
//
//   start <path>              hosts a session; answers the code
//   join <code> <path>        joins one
//   name <name>               publishes presence under this name ten times a second
//   playing on|off            moves the published playhead on every tick, as playback does
//   edits <path> <tag> <n>    n saves, each adding a marker "<tag>-<i>"
//   timeline <path>           the marker count and a digest of the timeline's bytes
//   presence                  the names listed by the presence poll, sorted
//   info                      state and revision
//   stop                      leaves the session
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ve_ffi/reelcore.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

ByteBuffer arg(const Bytes& bytes) {
    CallStatus unused{};
    return ve_ffi_bytebuffer_from_bytes(ByteSpan{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &unused);
}
ByteBuffer arg(const std::string& text) { return arg(Bytes(text.begin(), text.end())); }

Bytes take(ByteBuffer buf) {
    Bytes out(buf.data, buf.data + buf.len);
    CallStatus unused{};
    ve_ffi_bytebuffer_free(buf, &unused);
    return out;
}

// The error text of a failed call: the kind, then the message.
std::string error_text(CallStatus& status) {
    Bytes b = take(status.error_buf);
    if (b.size() < 8) return "status " + std::to_string(status.code);
    return std::string(b.begin() + 8, b.end());
}

// Reads the engine's record bytes: big-endian numbers, 32-bit lengths and counts.
struct Reader {
    const Bytes& b;
    std::size_t pos = 0;
    bool ok = true;
    std::uint64_t number(std::size_t n) {
        if (pos + n > b.size()) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[pos + i];
        pos += n;
        return v;
    }
    std::string text() {
        const auto n = static_cast<std::size_t>(number(4));
        if (!ok || pos + n > b.size()) {
            ok = false;
            return {};
        }
        std::string s(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
        return s;
    }
};

struct Writer {
    Bytes b;
    void number(std::uint64_t v, std::size_t n) {
        for (std::size_t i = n; i-- > 0;) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void text(const std::string& s) {
        number(s.size(), 4);
        b.insert(b.end(), s.begin(), s.end());
    }
};

struct Marker {
    std::string id;
    std::uint64_t time_bits = 0;
    std::string name;
    std::string color;
};

// A timeline with markers only (the test's projects hold no media or clips).
struct Timeline {
    std::string name;
    std::uint64_t frame_rate_bits = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<Marker> markers;
};

std::optional<Timeline> read_timeline(const Bytes& bytes) {
    Reader r{bytes};
    Timeline t;
    t.name = r.text();
    t.frame_rate_bits = r.number(8);
    t.width = static_cast<std::uint32_t>(r.number(4));
    t.height = static_cast<std::uint32_t>(r.number(4));
    if (r.number(4) != 0 || r.number(4) != 0) return std::nullopt;  // media, clips
    const auto count = r.number(4);
    for (std::uint64_t i = 0; i < count && r.ok; ++i) {
        Marker m;
        m.id = r.text();
        m.time_bits = r.number(8);
        m.name = r.text();
        m.color = r.text();
        t.markers.push_back(std::move(m));
    }
    if (!r.ok || r.pos != bytes.size()) return std::nullopt;
    return t;
}

Bytes write_timeline(const Timeline& t) {
    Writer w;
    w.text(t.name);
    w.number(t.frame_rate_bits, 8);
    w.number(t.width, 4);
    w.number(t.height, 4);
    w.number(0, 4);
    w.number(0, 4);
    w.number(t.markers.size(), 4);
    for (const Marker& m : t.markers) {
        w.text(m.id);
        w.number(m.time_bits, 8);
        w.text(m.name);
        w.text(m.color);
    }
    return std::move(w.b);
}

std::optional<Bytes> current_timeline(const std::string& path, std::string& problem) {
    CallStatus status{};
    ByteBuffer out = ve_ffi_fn_current_timeline(arg(path), &status);
    Bytes bytes = take(out);
    if (status.code != 0) {
        problem = error_text(status);
        return std::nullopt;
    }
    return bytes;
}

std::string edits(const std::string& path, const std::string& tag, int n) {
    for (int i = 0; i < n; ++i) {
        std::string problem;
        auto bytes = current_timeline(path, problem);
        if (!bytes) return "err " + problem;
        auto t = read_timeline(*bytes);
        if (!t) return "err unreadable timeline";
        double at = 1.0 + i;
        std::uint64_t bits = 0;
        std::memcpy(&bits, &at, sizeof bits);
        t->markers.push_back(Marker{tag + "-" + std::to_string(i), bits, tag + "-" + std::to_string(i), "#F97316"});
        CallStatus status{};
        ve_ffi_fn_save_timeline(arg(path), arg(write_timeline(*t)), &status);
        if (status.code != 0) return "err " + error_text(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "ok";
}

std::string timeline_digest(const std::string& path) {
    std::string problem;
    auto bytes = current_timeline(path, problem);
    if (!bytes) return "err " + problem;
    auto t = read_timeline(*bytes);
    if (!t) return "err unreadable timeline";
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t c : *bytes) h = (h ^ c) * 1099511628211ull;
    return "ok " + std::to_string(t->markers.size()) + " " + std::to_string(h);
}

std::string presence_names() {
    CallStatus status{};
    Bytes bytes = take(ve_ffi_fn_collab_presence(&status));
    if (status.code != 0) return "err " + error_text(status);
    Reader r{bytes};
    std::vector<std::string> names;
    const auto count = r.number(4);
    for (std::uint64_t i = 0; i < count && r.ok; ++i) {
        (void)r.text();  // id
        names.push_back(r.text());
        (void)r.number(1);  // online
        (void)r.number(8);  // playhead
        (void)r.text();     // selected
        (void)r.number(8);  // cursor
    }
    if (!r.ok) return "err unreadable presence";
    std::sort(names.begin(), names.end());
    std::string out = "ok";
    for (const auto& n : names) out += " " + n;
    return out;
}

std::string info_line() {
    CallStatus status{};
    Bytes bytes = take(ve_ffi_fn_collab_info(&status));
    if (status.code != 0) return "err " + error_text(status);
    Reader r{bytes};
    (void)r.number(1);  // active
    (void)r.number(1);  // is_host
    const std::string state = r.text();
    return "ok " + state;
}

}  // namespace

int main() {
    std::mutex name_mutex;
    std::string name;
    std::atomic<bool> quit{false};
    std::atomic<bool> playing{false};
    // The application's presence tick.
    std::thread ticker([&] {
        double playhead = 0.0;
        while (!quit.load()) {
            if (playing.load()) playhead += 0.1;
            std::string n;
            {
                std::lock_guard lock(name_mutex);
                n = name;
            }
            if (!n.empty()) {
                CallStatus status{};
                ve_ffi_fn_collab_set_presence(arg(n), playhead, arg(std::string()), -1.0, &status);
                (void)take(status.error_buf);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string reply;
        if (command == "start") {
            std::string path;
            in >> path;
            CallStatus status{};
            Bytes code = take(ve_ffi_fn_collab_start(arg(path), &status));
            reply = status.code == 0 ? "ok " + std::string(code.begin(), code.end()) : "err " + error_text(status);
        } else if (command == "join") {
            std::string code, path;
            in >> code >> path;
            CallStatus status{};
            ve_ffi_fn_collab_join(arg(code), arg(path), &status);
            reply = status.code == 0 ? "ok" : "err " + error_text(status);
        } else if (command == "name") {
            std::lock_guard lock(name_mutex);
            in >> name;
            reply = "ok";
        } else if (command == "playing") {
            std::string on;
            in >> on;
            playing.store(on == "on");
            reply = "ok";
        } else if (command == "edits") {
            std::string path, tag;
            int n = 0;
            in >> path >> tag >> n;
            reply = edits(path, tag, n);
        } else if (command == "timeline") {
            std::string path;
            in >> path;
            reply = timeline_digest(path);
        } else if (command == "presence") {
            reply = presence_names();
        } else if (command == "info") {
            reply = info_line();
        } else if (command == "stop") {
            {
                std::lock_guard lock(name_mutex);
                name.clear();
            }
            CallStatus status{};
            ve_ffi_fn_collab_stop(&status);
            reply = status.code == 0 ? "ok" : "err " + error_text(status);
        } else {
            reply = "err unknown command";
        }
        std::cout << reply << std::endl;
    }
    quit.store(true);
    ticker.join();
    return 0;
}
