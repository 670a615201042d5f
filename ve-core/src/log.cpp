/*
 * Keeps one logger per target name, all writing to one shared sink that fans out to stderr and to
 * any live Capture. The registry is built on first use and takes its levels from the environment;
 * set_levels later replaces them for existing and future loggers. Its mutex guards the logger map
 * and the levels, while the sinks do their own locking. A Capture sees only messages that pass
 * their logger's level.
 */
#include "ve_core/log.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace ve_core::log {
namespace {

struct LevelList {
    spdlog::level::level_enum fallback = spdlog::level::info;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> paths;

    // The longest matching path wins, whatever the order of the list. With a=info and a::b=debug,
    // target a::b::c gets debug, while ab matches neither because a prefix must be followed by
    // "::".
    spdlog::level::level_enum level_for(std::string_view target) const {
        std::size_t best = 0;
        auto level = fallback;
        for (const auto& [path, lv] : paths) {
            bool matches = target == path ||
                           (target.size() > path.size() + 1 && target.substr(0, path.size()) == path &&
                            target.substr(path.size(), 2) == "::");
            // Adding one lets even an empty path beat the starting 0. On a tie the earlier entry
            // stays.
            if (matches && path.size() + 1 > best) {
                best = path.size() + 1;
                level = lv;
            }
        }
        return level;
    }
};

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    static constexpr std::pair<std::string_view, spdlog::level::level_enum> names[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off},
    };
    for (const auto& [name, level] : names) {
        if (text == name) return level;
    }
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "warn,net=debug,db" gives fallback warn, net at debug and db at trace. A later bare level
// overrides an earlier one, and an entry whose level after '=' is unknown is dropped.
LevelList parse_levels(std::string_view levels_text) {
    LevelList out;
    while (!levels_text.empty()) {
        auto comma = levels_text.find(',');
        auto item = trim(levels_text.substr(0, comma));
        levels_text = comma == std::string_view::npos ? std::string_view{} : levels_text.substr(comma + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto lv = parse_level(item)) {
                out.fallback = *lv;
            } else {
                // A bare module path turns everything on for it.
                out.paths.emplace_back(std::string(item), spdlog::level::trace);
            }
        } else if (auto lv = parse_level(trim(item.substr(eq + 1)))) {
            out.paths.emplace_back(std::string(trim(item.substr(0, eq))), *lv);
        }
    }
    return out;
}

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks;
    // The transparent comparator lets find take a string_view without building a string. Entries
    // are not erased, so references returned by logger() stay valid.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    LevelList levels;

    Registry() {
        // Loggers hold this one sink, so a sink added to it later also reaches loggers that
        // already exist.
        sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
        auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        err->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ %l %n: %v",
                                                                       spdlog::pattern_time_type::utc));
        sinks->add_sink(std::move(err));
        if (const char* env = std::getenv("KESTROVA_LOG")) levels = parse_levels(env);
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

spdlog::logger& logger(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) return *it->second;
    auto made = std::make_shared<spdlog::logger>(std::string(target), r.sinks);
    // The level is worked out once here; later changes reach the logger through set_levels.
    made->set_level(r.levels.level_for(target));
    made->flush_on(spdlog::level::warn);
    auto& slot = r.loggers[std::string(target)];
    slot = std::move(made);
    return *slot;
}

void set_levels(std::string_view levels_text) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Replaces the whole list rather than merging, so text without a bare level puts the fallback
    // back to info.
    r.levels = parse_levels(levels_text);
    for (auto& [name, lg] : r.loggers) lg->set_level(r.levels.level_for(name));
}

struct Capture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<Record> records;

    std::vector<Record> snapshot() {
        // The base sink holds this same mutex while it calls sink_it_, so the copy cannot overlap
        // an append.
        std::lock_guard lock(this->mutex_);
        return records;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The message only views its name and payload, so both are copied to outlive the call.
        records.push_back(Record{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                                 std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
};

Capture::Capture() : sink_(std::make_shared<Sink>()) { registry().sinks->add_sink(sink_); }

// Detaches the sink from the shared list, which would otherwise keep it alive and recording.
Capture::~Capture() { registry().sinks->remove_sink(sink_); }

std::vector<Record> Capture::records() const { return sink_->snapshot(); }

// Needs an exact match on all three parts, and searches a snapshot, so records added meanwhile are
// not seen.
bool Capture::contains(std::string_view target, spdlog::level::level_enum level, std::string_view message) const {
    for (const auto& r : records()) {
        if (r.target == target && r.level == level && r.message == message) return true;
    }
    return false;
}

}  // namespace ve_core::log
