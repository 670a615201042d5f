#include "versions/review/streaming/file_streamer.hpp"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::versions {

std::string metaMessage(std::uint64_t size, double duration) {
    QJsonObject o;
    o.insert(QStringLiteral("type"), QStringLiteral("meta"));
    o.insert(QStringLiteral("size"), static_cast<qint64>(size));
    o.insert(QStringLiteral("mime"), QString::fromLatin1(FileStreamer::mime.data(),
                                                         static_cast<qsizetype>(FileStreamer::mime.size())));
    o.insert(QStringLiteral("duration"), duration);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string endMessage() { return R"({"type":"end"})"; }

FileStreamer::FileStreamer(DataChannelPort& channel, std::string path, double duration)
    : channel_(channel), path_(std::move(path)), duration_(duration) {}

FileStreamer::~FileStreamer() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
}

bool FileStreamer::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool FileStreamer::streaming() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

void FileStreamer::channelOpened() {
    std::lock_guard lock(mutex_);
    if (!channel_.isOpen()) return;
    struct stat st {};
    const std::uint64_t size = ::stat(path_.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    channel_.sendText(metaMessage(size, duration_));
}

void FileStreamer::textReceived(std::string_view text) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    if (!doc.isObject() || doc.object().value(QStringLiteral("type")).toString() != QLatin1String("start")) return;
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    pump();
}

void FileStreamer::bufferedAmountLow() {
    std::lock_guard lock(mutex_);
    // The report may be stale: resume only while the buffer really is at or below the
    // mark. The channel reports the drop once, when the buffer reaches the mark, and
    // whole chunks drain onto it exactly: waiting for "below" would stall the stream.
    if (channel_.bufferedAmount() > lowWater) return;
    pump();
}

void FileStreamer::pump() {
    // A send may report a drained buffer on this same thread; the running loop re-checks.
    if (pumping_ || fd_ < 0 || !channel_.isOpen()) return;
    pumping_ = true;
    std::array<std::byte, chunkSize> chunk;
    for (;;) {
        if (channel_.bufferedAmount() >= highWater) break;
        ssize_t n = 0;
        do {
            n = ::read(fd_, chunk.data(), chunk.size());
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            finish();
            break;
        }
        channel_.sendBinary(std::span<const std::byte>(chunk.data(), static_cast<std::size_t>(n)));
        if (!channel_.isOpen()) break;
    }
    pumping_ = false;
}

void FileStreamer::finish() {
    channel_.sendText(endMessage());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace kestrova::versions
