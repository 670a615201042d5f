// Renders an SVG file into a square PNG: svg_to_png <in.svg> <out.png> <side>.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Returns 2 for bad arguments, 1 when reading or writing fails and 0 on success.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: svg_to_png <in.svg> <out.png> <side>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QString input = QString::fromLocal8Bit(argv[1]);
    QString output = QString::fromLocal8Bit(argv[2]);
    bool ok = false;
    int side = QString::fromLocal8Bit(argv[3]).toInt(&ok);
    // Text such as "12px" clears ok. The upper bound keeps the image at 8192 * 8192 * 4 bytes, or
    // 256 MiB.
    if (!ok || side <= 0 || side > 8192) {
        std::fprintf(stderr, "svg_to_png: the side must be a whole number from 1 to 8192\n");
        return 2;
    }
    QSvgRenderer renderer(input);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "svg_to_png: cannot read %s\n", argv[1]);
        return 1;
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show through wherever the drawing is
    // empty.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
    }
    QDir().mkpath(QFileInfo(output).absolutePath());
    // The format is named, so the output's suffix does not matter.
    if (!image.save(output, "PNG")) {
        std::fprintf(stderr, "svg_to_png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
