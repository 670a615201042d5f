#include "mediakit/image_file.hpp"

#include "mediakit/frame_grabber.hpp"
#include "mediakit/media_path.hpp"

#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::mediakit {

MediaResult<QImage> ImageFile::read(const std::string& path, QSize bounds) {
    auto checked = check_media_path(path);
    if (!checked.has_value()) return ve_core::unexpected(checked.error());
    // Opened by its bytes, without blocking, and checked again on the open handle, so a
    // file swapped for a FIFO after the first check cannot stall the reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ve_core::unexpected(MediaError{MediaErrorKind::CannotOpen});
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return ve_core::unexpected(MediaError{MediaErrorKind::NotRegularFile});
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return ve_core::unexpected(MediaError{MediaErrorKind::CannotOpen});
    }
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    if (!reader.canRead()) return ve_core::unexpected(MediaError{MediaErrorKind::CannotOpen});
    QSize stored = reader.size();
    if (stored.isValid() && (stored.width() > bounds.width() || stored.height() > bounds.height())) {
        // The orientation tag may turn the picture a quarter; fit either way round.
        QSize fitted = fit_within(stored, bounds);
        QSize turned = fit_within(stored, bounds.transposed());
        if (turned.width() * turned.height() < fitted.width() * fitted.height()) fitted = turned;
        if (!fitted.isEmpty()) reader.setScaledSize(fitted);
    }
    QImage image = reader.read();
    if (image.isNull()) return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
    return image;
}

}  // namespace kestrova::mediakit
