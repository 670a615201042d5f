#include "shell/uikit/flow_layout.hpp"

#include "shell/uikit/flow.hpp"

#include <limits>
#include <vector>

namespace kestrova::shell::uikit {

FlowLayout::FlowLayout(QQuickItem* parent) : QQuickItem(parent) {
    connect(this, &QQuickItem::visibleChanged, this, &FlowLayout::relayout);
}

void FlowLayout::setSpacing(qreal spacing) {
    if (spacing == spacing_) return;
    spacing_ = spacing;
    relayout();
    emit spacingChanged();
}

void FlowLayout::setLineSpacing(qreal lineSpacing) {
    if (lineSpacing == lineSpacing_) return;
    lineSpacing_ = lineSpacing;
    relayout();
    emit lineSpacingChanged();
}

void FlowLayout::componentComplete() {
    QQuickItem::componentComplete();
    for (QQuickItem* child : childItems()) watch(child);
    relayout();
}

void FlowLayout::watch(QQuickItem* child) {
    // UniqueConnection: a child can be reported more than once while a scene loads.
    connect(child, &QQuickItem::implicitWidthChanged, this, &FlowLayout::relayout, Qt::UniqueConnection);
    connect(child, &QQuickItem::implicitHeightChanged, this, &FlowLayout::relayout, Qt::UniqueConnection);
    connect(child, &QQuickItem::visibleChanged, this, &FlowLayout::relayout, Qt::UniqueConnection);
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemChildAddedChange) {
        watch(data.item);
        relayout();
    } else if (change == ItemChildRemovedChange) {
        disconnect(data.item, nullptr, this, nullptr);
        relayout();
    }
}

void FlowLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width()) relayout();
}

void FlowLayout::relayout() {
    if (laying_ || !isComponentComplete()) return;

    laying_ = true;
    std::vector<QQuickItem*> items;
    std::vector<FlowSize> sizes;
    // A child's visibility counts only while the layout itself is shown: before
    // that (as while a scene is being built) every child reads as hidden.
    const bool shown = isVisible();
    for (QQuickItem* child : childItems()) {
        if (shown && !child->isVisible()) continue;
        items.push_back(child);
        sizes.push_back({child->implicitWidth(), child->implicitHeight()});
    }
    // Without a width of its own the layout has an open width: one row.
    double available = widthValid() ? width() : std::numeric_limits<double>::infinity();
    FlowSpacing gaps{spacing_, lineSpacing_};
    FlowSize measured = flowMeasure(sizes, available, gaps);
    setImplicitSize(measured.width, measured.height);
    std::vector<FlowPoint> points = flowPlace(sizes, {0, 0}, available, gaps);
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i]->setPosition(QPointF(points[i].x, points[i].y));
        items[i]->setSize(QSizeF(sizes[i].width, sizes[i].height));
    }
    laying_ = false;
}

}  // namespace kestrova::shell::uikit
