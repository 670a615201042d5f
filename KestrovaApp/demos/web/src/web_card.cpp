/*
 * Paints a title or call-to-action card as one image: background, faint glow, optional logo,
 * headline, optional sub text and optional button. The text and the button hang from B, a height
 * measured from the bottom edge, so lowering B for a logo moves them down together.
 */
#include "demos/web/web_card.hpp"

#include "demos/web/css_color.hpp"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace kestrova::demos {

namespace {

QFont cardFont(int pixelSize, QFont::Weight weight) {
    QFont font(cardFontFamily);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace

QImage card(const WebBrand& brand, const QString& headline, const QString& sub, QSize size, bool cta) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // An empty size or a failed allocation gives a null image, which cannot be painted on and is
    // returned as it is.
    if (image.isNull()) return image;
    const double W = size.width(), H = size.height();
    // Layout is worked out with the origin at the bottom left, y upward; this turns a
    // rect given that way into the painter's top-left one.
    const auto flip = [H](double x, double y, double w, double h) { return QRectF(x, H - y - h, w, h); };

    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    QColor bg = brand.bg.isValid() ? brand.bg : QColor(Qt::black);
    p.fillRect(image.rect(), bg);

    // The radius is half the diagonal, so the glow fades to nothing right at the corners.
    QRadialGradient glow(QPointF(W / 2, H / 2), std::hypot(W, H) / 2);
    glow.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.05f));
    glow.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    p.fillRect(image.rect(), glow);

    const QColor text = contrastColor(bg);
    // At 1280x720 B starts at 400, and a logo lowers it to 376. The headline box then spans 286 to
    // 376 from the bottom, which flip() turns into 344 to 434 from the top.
    double B = H * 0.5 + 40;
    if (!brand.logo.isNull()) {
        const double lw = 96;
        // The width is fixed and the height follows the picture up to 96, so a 200x100 logo is
        // drawn 96x48.
        const double lh = std::min(96.0, 96.0 * brand.logo.height() / std::max(brand.logo.width(), 1));
        p.drawImage(flip((W - lw) / 2, B, lw, lh), brand.logo);
        B -= 24;
    }

    p.setPen(text);
    p.setFont(cardFont(64, QFont::Bold));
    p.drawText(flip(40, B - 90, W - 80, 90), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, headline);

    if (!sub.isEmpty()) {
        QColor faded = text;
        faded.setAlphaF(0.75f);
        p.setPen(faded);
        p.setFont(cardFont(26, QFont::Normal));
        p.drawText(flip(80, B - 150, W - 160, 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, sub);
    }

    if (cta) {
        const QRectF button = flip((W - 220) / 2, B - 240, 220, 56);
        QPainterPath path;
        path.addRoundedRect(button, 12, 12);
        // Without a valid accent the button is grey, and its label is white because
        // contrastColor() gives white for an invalid colour.
        p.fillPath(path, brand.accent.isValid() ? brand.accent : QColor(0x55, 0x55, 0x55));
        p.setPen(contrastColor(brand.accent));
        p.setFont(cardFont(22, QFont::DemiBold));
        // This box is given bottom-up again. Only button.left() can be reused, since flip()
        // changes y but leaves x alone.
        p.drawText(flip(button.left(), (B - 240) + 14, 220, 30), Qt::AlignHCenter | Qt::AlignTop, ctaLabel);
    }
    p.end();
    return image;
}

}  // namespace kestrova::demos
