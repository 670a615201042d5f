/*
 * Reads exported movies back so tests can check them, and turns the Qt event loop while they wait.
 * Stream facts come from the container through libavformat without decoding, and the box order
 * from a second pass over the raw bytes. Pictures are fetched separately through a frame grabber.
 * The functions share no state; failures come back as an error text, a null image or false.
 */
#include "export_fixture.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "mediakit/frame_grabber.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <fstream>

namespace kestrova::render::testing {

MovieInfo readMovie(const std::string& path) {
    MovieInfo info;
    AVFormatContext* f = nullptr;
    // On failure libavformat leaves no context behind, so returning here leaks nothing; the other
    // fields keep their defaults.
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) {
        info.error = "cannot open";
        return info;
    }
    avformat_find_stream_info(f, nullptr);
    AVDictionaryEntry* brand = av_dict_get(f->metadata, "major_brand", nullptr, 0);
    // A missing brand also counts as mp4.
    info.container = brand != nullptr && std::string(brand->value) == "qt  " ? "mov" : "mp4";
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        AVStream* s = f->streams[i];
        AVCodecParameters* p = s->codecpar;
        // Durations count time-base ticks: 60060 ticks of 1/30000 s give 2.002 s. An unset one
        // reads as 0.
        const double d = s->duration != AV_NOPTS_VALUE ? s->duration * av_q2d(s->time_base) : 0;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            info.videoCodec = avcodec_get_name(p->codec_id);
            info.profile = p->profile;
            char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
            av_fourcc_make_string(tag, p->codec_tag);
            info.tag = tag;
            const char* fmt = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p->format));
            info.pixelFormat = fmt != nullptr ? fmt : "";
            info.width = p->width;
            info.height = p->height;
            info.rateNum = s->avg_frame_rate.num;
            info.rateDen = s->avg_frame_rate.den;
            // The count the container states, 0 when it gives none.
            info.frames = static_cast<int>(s->nb_frames);
            info.videoDuration = d;
            info.videoBitRate = p->bit_rate;
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++info.audioStreams;
            info.audioCodec = avcodec_get_name(p->codec_id);
            info.audioProfile = p->profile;
            info.sampleRate = p->sample_rate;
            info.channels = p->ch_layout.nb_channels;
            info.audioBitRate = p->bit_rate;
            info.audioDuration = d;
        }
    }
    avformat_close_input(&f);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first match of each box name decides: moov at byte 36 and mdat at 9000 means the index
    // leads. If either is absent the flag stays false.
    const auto moov = bytes.find("moov");
    const auto mdat = bytes.find("mdat");
    info.indexAtFront = moov != std::string::npos && mdat != std::string::npos && moov < mdat;
    return info;
}

QImage movieFrame(const std::string& path, double seconds) {
    auto grabber = mediakit::FrameGrabber::open(path);
    if (!grabber.has_value()) return {};
    auto image = grabber->grab(seconds, QSize(8192, 8192), mediakit::Tolerance{0.05, 0.05});
    if (!image.has_value()) return {};
    return *image;
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked again after the loop, so a condition met during the last pass still counts at timeout;
    // `done` must therefore stand repeated calls.
    return done();
}

}  // namespace kestrova::render::testing
