// A small program that drives one copy of the engine through its C interface, one
// command per line on standard input, one answer per line on standard output
// ("ok ..." or "err ..."). The end-to-end collaboration test runs several of them,
// each with its own home folder, as separate copies of the application would; the
// project-writer tests run several on one project folder.
//
//   start <path>              hosts a session; answers the code
//   join <code> <path>        joins one
//   name <name>               publishes presence under this name ten times a second
//   playing on|off            moves the published playhead on every tick, as playback does
//   edits <path> <tag> <n>    n saves, each reading the timeline and adding a marker "<tag>-<i>"
//   seed <path> <n>           reads, adds video clips "S0" … on track 0 and saves
//   read <path>               reads the timeline and holds it, as an editor holds its model
//   mark <tag>                adds the marker <tag> to the held timeline
//   move <clip> <start>       moves a clip of the held timeline
//   import <file> <name>      adds a media item for the file under the name to the held
//                             timeline and offers the file to the session's peers
//   save <path>               saves the held timeline, which stays held
//   revision                  the session's revision
//   timeline <path>           the marker count and a digest of the timeline's bytes
//   clips <path>              "<id>=<start>" of every clip, in the timeline's order
//   media <path>              "<id>=<path>" of every media item
//   presence                  the names listed by the presence poll, sorted
//   info                      state and revision
//   stop                      leaves the session
//   open <path>               load_timeline
//   saves <path> <tag> <n>    n saves of a timeline whose markers all read "<tag>-<i>", each
//                             answered as it ends: "saved <i>", "refused <i>" (the project is
//                             open in another window) or "failed <i> <text>"; then "done"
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
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ve_ffi/codec.hpp"
#include "ve_ffi/reelcore.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ve_ffi::FfiTimeline;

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

Bytes lowered(const FfiTimeline& t) {
    auto store = ve_ffi::lower(t);
    return Bytes(store.data(), store.data() + store.size());
}

// The timeline's bytes, or the failure's text.
std::optional<Bytes> current_bytes(const std::string& path, std::string& problem) {
    CallStatus status{};
    ByteBuffer out = ve_ffi_fn_current_timeline(arg(path), &status);
    Bytes bytes = take(out);
    if (status.code != 0) {
        problem = error_text(status);
        return std::nullopt;
    }
    return bytes;
}

std::optional<FfiTimeline> current_timeline(const std::string& path, std::string& problem) {
    auto bytes = current_bytes(path, problem);
    if (!bytes) return std::nullopt;
    auto t = ve_ffi::lift<FfiTimeline>(bytes->data(), bytes->size());
    if (!t.has_value()) {
        problem = "unreadable timeline";
        return std::nullopt;
    }
    return std::move(*t);
}

std::string save(const std::string& path, const FfiTimeline& t) {
    CallStatus status{};
    ve_ffi_fn_save_timeline(arg(path), arg(lowered(t)), &status);
    return status.code == 0 ? "ok" : "err " + error_text(status);
}

ve_ffi::FfiMarker marker(const std::string& name, double at) { return {name, at, name, "#F97316"}; }

std::string edits(const std::string& path, const std::string& tag, int n) {
    for (int i = 0; i < n; ++i) {
        std::string problem;
        auto t = current_timeline(path, problem);
        if (!t) return "err " + problem;
        t->markers.push_back(marker(tag + "-" + std::to_string(i), 1.0 + i));
        if (std::string saved = save(path, *t); saved != "ok") return saved;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "ok";
}

std::string seed(const std::string& path, int n) {
    std::string problem;
    auto t = current_timeline(path, problem);
    if (!t) return "err " + problem;
    for (int i = 0; i < n; ++i) {
        ve_ffi::FfiSaveClip c;
        c.id = "S" + std::to_string(i);
        c.media_id = "seed-media";
        c.kind = "video";
        c.start = 10.0 * i;
        c.duration = 2;
        c.opacity = c.scale = c.contrast = c.saturation = c.speed = 1;
        c.trans_in_kind = c.trans_out_kind = "none";
        c.align = "center";
        t->clips.push_back(std::move(c));
    }
    return save(path, *t);
}

constexpr std::string_view open_elsewhere = "This project is open in another Kestrova window.";

// Every marker of save <i> carries the same name, so a reader tells one whole save
// from a mix of two.
void saves(const std::string& path, const std::string& tag, int n) {
    for (int i = 0; i < n; ++i) {
        FfiTimeline t;
        t.name = tag;
        t.frame_rate = 30.0;
        t.width = 1920;
        t.height = 1080;
        for (int k = 0; k < 8; ++k) {
            t.markers.push_back({"m" + std::to_string(k), static_cast<double>(k), tag + "-" + std::to_string(i),
                                 "#F97316"});
        }
        CallStatus status{};
        ve_ffi_fn_save_timeline(arg(path), arg(lowered(t)), &status);
        if (status.code == 0) {
            std::cout << "saved " << i << std::endl;
        } else if (const std::string text = error_text(status); text == open_elsewhere) {
            std::cout << "refused " << i << std::endl;
        } else {
            std::cout << "failed " << i << " " << text << std::endl;
        }
    }
    std::cout << "done" << std::endl;
}

std::string timeline_digest(const std::string& path) {
    std::string problem;
    auto bytes = current_bytes(path, problem);
    if (!bytes) return "err " + problem;
    auto t = ve_ffi::lift<FfiTimeline>(bytes->data(), bytes->size());
    if (!t.has_value()) return "err unreadable timeline";
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t c : *bytes) h = (h ^ c) * 1099511628211ull;
    return "ok " + std::to_string(t->markers.size()) + " " + std::to_string(h);
}

// "ok" and one "<id>=<value>" word per element `list` takes from the timeline.
template <class List>
std::string listed(const std::string& path, List list) {
    std::string problem;
    auto t = current_timeline(path, problem);
    if (!t) return "err " + problem;
    std::string out = "ok";
    for (const auto& [id, value] : list(*t)) out += fmt::format(" {}={}", id, value);
    return out;
}

std::string clip_starts(const std::string& path) {
    return listed(path, [](const FfiTimeline& t) {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& c : t.clips) out.emplace_back(c.id, c.start);
        return out;
    });
}

std::string media_paths(const std::string& path) {
    return listed(path, [](const FfiTimeline& t) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& m : t.media) out.emplace_back(m.id, m.path);
        return out;
    });
}

std::optional<ve_ffi::FfiCollabInfo> collab_info(std::string& problem) {
    CallStatus status{};
    Bytes bytes = take(ve_ffi_fn_collab_info(&status));
    if (status.code != 0) {
        problem = error_text(status);
        return std::nullopt;
    }
    auto info = ve_ffi::lift<ve_ffi::FfiCollabInfo>(bytes.data(), bytes.size());
    if (!info.has_value()) {
        problem = "unreadable info";
        return std::nullopt;
    }
    return std::move(*info);
}

std::string presence_names() {
    CallStatus status{};
    Bytes bytes = take(ve_ffi_fn_collab_presence(&status));
    if (status.code != 0) return "err " + error_text(status);
    auto peers = ve_ffi::lift<ve_ffi::Seq<ve_ffi::FfiPeer>>(bytes.data(), bytes.size());
    if (!peers.has_value()) return "err unreadable presence";
    std::vector<std::string> names;
    for (const auto& p : *peers) names.push_back(p.name);
    std::sort(names.begin(), names.end());
    std::string out = "ok";
    for (const auto& n : names) out += " " + n;
    return out;
}

std::string info_line() {
    std::string problem;
    auto info = collab_info(problem);
    return info ? "ok " + info->state : "err " + problem;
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

    std::optional<FfiTimeline> held;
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
        } else if (command == "seed") {
            std::string path;
            int n = 0;
            in >> path >> n;
            reply = seed(path, n);
        } else if (command == "read") {
            std::string path, problem;
            in >> path;
            held = current_timeline(path, problem);
            reply = held ? "ok" : "err " + problem;
        } else if (command == "mark" && held) {
            std::string tag;
            in >> tag;
            held->markers.push_back(marker(tag, 1.0 + static_cast<double>(held->markers.size())));
            reply = "ok";
        } else if (command == "move" && held) {
            std::string id;
            double start = 0;
            in >> id >> start;
            auto c = std::find_if(held->clips.begin(), held->clips.end(), [&](const auto& r) { return r.id == id; });
            if (c != held->clips.end()) c->start = start;
            reply = c != held->clips.end() ? "ok" : "err no clip " + id;
        } else if (command == "import" && held) {
            std::string file, name;
            in >> file >> name;
            ve_ffi::FfiSaveMedia m{"MEDIA-" + name, file, name, "audio", 1.0};
            held->media.push_back(m);
            CallStatus status{};
            ve_ffi_fn_collab_share_media(arg(file), &status);
            (void)take(status.error_buf);
            reply = "ok " + m.id;
        } else if (command == "save" && held) {
            std::string path;
            in >> path;
            reply = save(path, *held);
        } else if (command == "revision") {
            std::string problem;
            auto info = collab_info(problem);
            reply = info ? "ok " + std::to_string(info->revision) : "err " + problem;
        } else if (command == "clips") {
            std::string path;
            in >> path;
            reply = clip_starts(path);
        } else if (command == "media") {
            std::string path;
            in >> path;
            reply = media_paths(path);
        } else if (command == "timeline") {
            std::string path;
            in >> path;
            reply = timeline_digest(path);
        } else if (command == "presence") {
            reply = presence_names();
        } else if (command == "info") {
            reply = info_line();
        } else if (command == "open") {
            std::string path;
            in >> path;
            CallStatus status{};
            (void)take(ve_ffi_fn_load_timeline(arg(path), &status));
            reply = status.code == 0 ? "ok" : "err " + error_text(status);
        } else if (command == "saves") {
            std::string path, tag;
            int n = 0;
            in >> path >> tag >> n;
            saves(path, tag, n);
            continue;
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
