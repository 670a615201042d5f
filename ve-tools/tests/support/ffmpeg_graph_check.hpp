#pragma once
// Runs a filter graph through the real ffmpeg program: lavfi sources as
// inputs, the graph, one mapped label. Reports whether ffmpeg took it, the
// filter instances it made from the graph text, and a raw frame on request.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ve_tools/export_ops/ffmpeg_run.hpp"

namespace ve_tools::testing {

struct GraphCheck {
    bool ran = false;
    std::string error;                  // ffmpeg's standard error when it refused
    // One name per instance made from the graph, as far as ffmpeg names it
    // in its log (filters with options always do; the sources are left out).
    std::multiset<std::string> filters;
};

inline std::multiset<std::string> parsed_filters(const std::string& log) {
    std::set<std::string> instances;
    const std::string mark = "[Parsed_";
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const auto from = at + mark.size();
        const auto end = log.find(" @", from);
        if (end == std::string::npos) break;
        instances.insert(log.substr(from, end - from));
    }
    std::multiset<std::string> names;
    for (const auto& instance : instances) names.insert(instance.substr(0, instance.rfind('_')));
    return names;
}

inline std::vector<std::string> graph_args(const std::vector<std::string>& sources, const std::string& graph,
                                           const std::string& label) {
    std::vector<std::string> args = {"-hide_banner", "-nostdin"};
    for (const auto& s : sources) {
        args.insert(args.end(), {"-f", "lavfi", "-i", s});
    }
    args.insert(args.end(), {"-filter_complex", graph, "-map", label});
    return args;
}

inline GraphCheck check_graph(const std::vector<std::string>& sources, const std::string& graph,
                              const std::string& label) {
    auto args = graph_args(sources, graph, label);
    args.insert(args.begin(), {"-v", "debug"});
    args.insert(args.end(), {"-frames:v", "1", "-f", "null", "-"});
    const auto r = export_ops::run_collected({"ffmpeg", args}, export_ops::frame_export_texts);
    GraphCheck check;
    check.ran = r.has_value();
    if (r) {
        check.filters = parsed_filters(r->err);
        for (const auto& source : sources) {
            const auto it = check.filters.find(source.substr(0, source.find('=')));
            if (it != check.filters.end()) check.filters.erase(it);
        }
    } else {
        check.error = r.error().text;
    }
    return check;
}

// One frame at `time` as raw bytes of `pixel_format` ("rgb24" or "gray"),
// or empty when ffmpeg refused.
inline std::string grab_frame(const std::vector<std::string>& sources, const std::string& graph,
                              const std::string& label, double time, const std::string& pixel_format) {
    auto args = graph_args(sources, graph, label);
    args.insert(args.begin(), {"-v", "error"});
    args.insert(args.end(), {"-ss", std::to_string(time), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                             pixel_format, "-"});
    const auto r = export_ops::run_collected({"ffmpeg", args}, export_ops::frame_export_texts);
    return r ? r->out : std::string();
}

}  // namespace ve_tools::testing
