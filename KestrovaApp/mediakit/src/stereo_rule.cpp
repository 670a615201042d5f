#include "mediakit/stereo_rule.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace kestrova::mediakit {

int apply_stereo_rule(SwrContext* swr, const AVChannelLayout& in) {
    if (in.nb_channels != 1) return 0;
    // The resampler's own upmix would put a mono centre 3 dB down on each side.
    const double both[2] = {1.0, 1.0};
    return swr_set_matrix(swr, both, 1);
}

}  // namespace kestrova::mediakit
