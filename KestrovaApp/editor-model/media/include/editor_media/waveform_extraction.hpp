#pragma once
// A file's waveform: from the cache, or decoded once (one extraction per path at a
// time) and cached when the whole sound was read.
#include <QUrl>

#include <functional>
#include <vector>

namespace kestrova::editor_model {

// Empty when the file has no audio track or cannot be read. `onPartial` gets the
// values so far, padded with zeros to the expected length, on the main thread.
std::vector<float> waveform(const QUrl& url, double duration,
                            const std::function<void(std::vector<float>)>& onPartial = {});

}  // namespace kestrova::editor_model
