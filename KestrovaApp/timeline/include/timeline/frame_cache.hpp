#pragma once
// The process-wide store of filmstrip frames: decoded frames by source file, half
// second of source time and row height, kept least-recently-drawn first out within
// a byte budget, and generated in the background on the media pool. Everything but
// the decoding happens on the main thread.
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <list>
#include <memory>

namespace kestrova::timeline {

class FrameCache : public QObject {
    Q_OBJECT
    Q_PROPERTY(int version READ version NOTIFY versionChanged)

public:
    static constexpr qint64 defaultByteBudget = 256LL * 1024 * 1024;
    // Frames received between two bumps of `version`.
    static constexpr int framesPerBump = 8;

    // The one every filmstrip uses unless told otherwise; lives to the end of the process.
    static FrameCache& shared();

    explicit FrameCache(QObject* parent = nullptr);
    ~FrameCache() override;

    int version() const { return version_; }
    qint64 byteBudget() const { return budget_; }
    // Evicts at once down to the new budget.
    void setByteBudget(qint64 bytes);
    qint64 bytes() const { return bytes_; }
    int frameCount() const { return static_cast<int>(images_.size()); }
    // Request keys scheduled and not forgotten by an eviction.
    const QSet<QString>& generated() const { return generated_; }

    static QString key(const QString& path, double t, int h);

    // The frame under a key, marked as just drawn; null when there is none.
    const QImage* image(const QString& frameKey);
    // The same without marking it.
    bool contains(const QString& frameKey) const { return images_.contains(frameKey); }

    // Makes sure the frames of [start, start + span] of a file exist at row height
    // h: a coarse pass over the whole span, then a fine one. Returns at once.
    void ensureAll(const QString& path, double start, double span, int h);

    // A frame arrives (main thread): stored unless its key holds one already.
    void store(const QString& frameKey, const QImage& image, const QString& request);
    // A pass of a request ended.
    void passEnded();

signals:
    void versionChanged();

private:
    struct Entry {
        QImage image;
        qint64 bytes = 0;
        std::list<QString>::iterator place;
        QString request;
    };
    struct Queue;

    void bump();
    void evictToBudget();

    QHash<QString, Entry> images_;
    std::list<QString> recent_;  // most recently drawn first
    QSet<QString> generated_;
    qint64 bytes_ = 0;
    qint64 budget_ = defaultByteBudget;
    int coalesce_ = 0;
    int version_ = 0;
    std::shared_ptr<Queue> queue_;
};

}  // namespace kestrova::timeline
