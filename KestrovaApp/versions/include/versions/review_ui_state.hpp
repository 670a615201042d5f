/*
 * Holds two independent flags that QML and C++ can both read and write. Each setter signals only
 * on a real change, so assigning the current value again runs no handlers.
 */
#pragma once
// The review share's popover state.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrova::versions {

class ReviewUiState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of an editor")
    Q_PROPERTY(bool showReviewPopover READ showReviewPopover WRITE setShowReviewPopover NOTIFY showReviewPopoverChanged)
    Q_PROPERTY(bool reviewLinkCopied READ reviewLinkCopied WRITE setReviewLinkCopied NOTIFY reviewLinkCopiedChanged)

public:
    explicit ReviewUiState(QObject* parent = nullptr) : QObject(parent) {}

    bool showReviewPopover() const { return showReviewPopover_; }
    void setShowReviewPopover(bool v) {
        if (showReviewPopover_ == v) return;
        showReviewPopover_ = v;
        emit showReviewPopoverChanged();
    }
    bool reviewLinkCopied() const { return reviewLinkCopied_; }
    // Setting this leaves the popover flag alone, and closing the popover does not clear it.
    // Nothing in this class resets it after a delay either, so whoever sets it true must also set
    // it back to false.
    void setReviewLinkCopied(bool v) {
        if (reviewLinkCopied_ == v) return;
        reviewLinkCopied_ = v;
        emit reviewLinkCopiedChanged();
    }

signals:
    void showReviewPopoverChanged();
    void reviewLinkCopiedChanged();

private:
    bool showReviewPopover_ = false;
    bool reviewLinkCopied_ = false;
};

}  // namespace kestrova::versions
