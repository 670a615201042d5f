/*
 * Writes a finished analysis reply as JSON text by appending to one string, with no tree in
 * between. Labels come first, then captions, then the person tracks, whose count and length the
 * caller sets and which make up nearly all of a large reply. The helpers append to the same string
 * and draw from the same generator, so the order of calls fixes both the layout and the numbers:
 * one added draw changes the random values after it. Brackets are opened and closed by hand in
 * separate literals, so a change to one piece needs its counterpart changed too.
 */
#include "video_analysis_reply.hpp"

#include <random>

namespace ve_brain_bench {
namespace {

// The size is tied to the literal 17 in the landmark loop and in the reserve below; the three have
// to change together.
const char* const landmark_names[17] = {
    "nose",          "left_eye",       "right_eye",  "left_ear",    "right_ear",  "left_shoulder",
    "right_shoulder", "left_elbow",    "right_elbow", "left_wrist", "right_wrist", "left_hip",
    "right_hip",     "left_knee",      "right_knee", "left_ankle",  "right_ankle"};

void unit(std::string& out, std::mt19937& rng) {
    // The standard fixes the generator's output but not how a distribution maps it, so the digits
    // repeat from run to run but may differ under another standard library.
    std::uniform_int_distribution<int> d(0, 9999);
    out += "0.";
    const int v = d(rng);
    // Four digits with leading zeros, so each number is six characters long: 42 becomes 0.0042 and
    // 9999 becomes 0.9999.
    out += static_cast<char>('0' + v / 1000);
    out += static_cast<char>('0' + v / 100 % 10);
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

void box(std::string& out, std::mt19937& rng) {
    out += R"({"left":)";
    unit(out, rng);
    out += R"(,"top":)";
    unit(out, rng);
    out += R"(,"right":)";
    unit(out, rng);
    out += R"(,"bottom":)";
    unit(out, rng);
    out += '}';
}

}  // namespace

std::string video_analysis_reply(int tracks, int objects) {
    std::mt19937 rng(20261213);
    std::string out;
    // An estimate of 75 bytes per landmark that saves most regrowth; the string still grows if it
    // falls short. The cast comes first so the product is computed as size_t: 100 tracks of 363
    // objects reserve about 46 MB.
    out.reserve(static_cast<std::size_t>(tracks) * objects * 17 * 75 + 4096);
    out += R"({"name":"projects/p/locations/us-east1/operations/1","done":true,"response":{"annotationResults":[{)";
    out += R"("segmentLabelAnnotations":[)";
    for (int i = 0; i < 50; ++i) {
        if (i) out += ',';
        out += R"({"entity":{"entityId":"/m/0)" + std::to_string(i) + R"(","description":"label )" + std::to_string(i) +
               R"("},"categoryEntities":[{"entityId":"/m/1","description":"thing"}],"segments":[{"segment":{"startTimeOffset":"0s","endTimeOffset":"12.5s"},"confidence":)";
        unit(out, rng);
        out += "}]}";
    }
    out += R"(],"textAnnotations":[)";
    for (int i = 0; i < 50; ++i) {
        if (i) out += ',';
        out += R"({"text":"caption )" + std::to_string(i) +
               R"(","segments":[{"segment":{"startTimeOffset":"1s","endTimeOffset":"2s"},"confidence":0.9,"frames":[{"rotatedBoundingBox":{"vertices":[{"x":0.1,"y":0.1},{"x":0.4,"y":0.1},{"x":0.4,"y":0.2},{"x":0.1,"y":0.2}]},"timeOffset":"1s"}]}]})";
    }
    out += R"(],"personDetectionAnnotations":[{"tracks":[)";
    for (int t = 0; t < tracks; ++t) {
        if (t) out += ',';
        out += R"({"segment":{"startTimeOffset":"0s","endTimeOffset":"40s"},"timestampedObjects":[)";
        for (int o = 0; o < objects; ++o) {
            if (o) out += ',';
            out += R"({"normalizedBoundingBox":)";
            box(out, rng);
            out += R"(,"timeOffset":")" + std::to_string(o / 25) + "." + std::to_string(o % 25 * 4) + R"(s","landmarks":[)";
            for (int l = 0; l < 17; ++l) {
                if (l) out += ',';
                out += R"({"name":")";
                out += landmark_names[l];
                out += R"(","point":{"x":)";
                unit(out, rng);
                out += R"(,"y":)";
                unit(out, rng);
                out += R"(},"confidence":)";
                unit(out, rng);
                out += '}';
            }
            out += "]}";
        }
        out += "]}";
    }
    // Closes, from the inside out, the track list, its annotation, the annotation list, the single
    // result, the result list, the response and the reply.
    out += "]}]}]}}";
    return out;
}

}  // namespace ve_brain_bench
