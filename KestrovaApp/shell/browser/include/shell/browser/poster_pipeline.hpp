#pragma once
// The posters of one browser's cards. Each project path is looked up once for the
// life of the browser, whatever the grid does with its delegates: a card shown again
// reads the kept outcome, a poster or none. The engine call, the cache read and the
// decoding run on the media pool; QML reads the pictures through the "poster" image
// provider.
#include <QImage>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QQmlEngine;

namespace kestrova::shell::browser {

// The engine's representative media file of a project folder.
using PreviewMediaLookup = std::function<std::optional<std::string>(const std::string& projectPath)>;

class PosterPipeline : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the browser")
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    explicit PosterPipeline(QObject* parent = nullptr);
    ~PosterPipeline() override;

    // Starts the card's pipeline unless the path already has one (running or done).
    Q_INVOKABLE void load(const QString& projectPath);
    // The card went away: a pipeline that has not started yet is skipped.
    Q_INVOKABLE void release(const QString& projectPath);
    // The image provider's address of the poster, or empty while there is none.
    Q_INVOKABLE QString source(const QString& projectPath) const;

    std::optional<QImage> poster(const QString& projectPath) const;
    // Whether the path's pipeline has finished, with a poster or without.
    bool finished(const QString& projectPath) const;
    int revision() const { return revision_; }

    // Replaces the engine call for the pipelines started afterwards (tests); an
    // empty function restores it.
    static void setLookupForTesting(PreviewMediaLookup lookup);

    struct Shared;

signals:
    void revisionChanged();
    void posterReady(const QString& projectPath);

private:
    void finish(const QString& projectPath);

    std::shared_ptr<Shared> shared_;
    int revision_ = 0;
};

// Registers the "poster" image provider on `engine` (once per engine).
void installPosterProvider(QQmlEngine& engine);

}  // namespace kestrova::shell::browser
