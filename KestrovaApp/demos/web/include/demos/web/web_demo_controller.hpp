#pragma once
// The web demo of one editor: captures a site's screens and brand, then renders the
// chosen screens into beats between a title card and a call-to-action card. All of
// its state lives on the main thread. Each capture or render runs under the
// operation id current when it started; replacing the id abandons it, and an
// abandoned run publishes nothing further.
#include "demos/web/capture_timing.hpp"
#include "demos/web/web_beat.hpp"
#include "demos/web/web_brand.hpp"
#include "demos/web/web_section_model.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <optional>

namespace kestrova::demos {

class WebCaptureRun;
class WebRenderRun;

class WebDemoController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString urlText READ urlText WRITE setUrlText NOTIFY urlTextChanged)
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
    Q_PROPERTY(bool isRendering READ isRendering NOTIFY isRenderingChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(kestrova::demos::WebSectionModel* sections READ sectionModel CONSTANT)
    Q_PROPERTY(QVariantMap brand READ brandMap NOTIFY brandChanged)

public:
    // Given the finished beats (a list of WebBeat).
    using Completion = std::function<void(const QVariant& beats)>;

    explicit WebDemoController(QObject* parent = nullptr);
    ~WebDemoController() override;

    Completion onComplete;

    QString urlText() const { return urlText_; }
    void setUrlText(const QString& text);
    bool isCapturing() const { return isCapturing_; }
    bool isRendering() const { return isRendering_; }
    double progress() const { return progress_; }
    QString status() const { return status_; }
    QString error() const { return error_.value_or(QString()); }
    bool hasError() const { return error_.has_value(); }
    WebSectionModel* sectionModel() { return &sections_; }
    const QList<WebSection>& sections() const { return sections_.sections(); }
    const std::optional<WebBrand>& brand() const { return brand_; }
    QVariantMap brandMap() const;
    QUuid op() const { return op_; }

    // Loads the typed address off screen, reads the brand and captures up to eight screens.
    Q_INVOKABLE void capture();
    // Flips the choice of one screen (by its id text); an unknown id changes nothing.
    Q_INVOKABLE void toggle(const QString& id);
    void toggle(const QUuid& id);
    // Renders the brand and the chosen screens into beats for onComplete.
    Q_INVOKABLE void createDemo();
    // Abandons any running capture or render and clears the state.
    Q_INVOKABLE void reset();
    int resets() const { return resets_; }

    // Seams for tests and benchmarks: waits, the folder renders go under (default:
    // the application's data folder) and the brand used by createDemo.
    void setTiming(CaptureTiming timing) { timing_ = timing; }
    const CaptureTiming& timing() const { return timing_; }
    void setDataFolder(std::optional<std::filesystem::path> folder) { dataFolder_ = std::move(folder); }
    void setBrand(std::optional<WebBrand> brand);
    void setSections(QList<WebSection> sections);

signals:
    void urlTextChanged();
    void isCapturingChanged();
    void isRenderingChanged();
    void progressChanged();
    void statusChanged();
    void errorChanged();
    void brandChanged();
    // A render started writing the clip `fileName` into its folder.
    void renderingClip(const QString& fileName);
    void completed(const QVariantList& beats);

private:
    friend class WebCaptureRun;
    friend class WebRenderRun;

    void setCapturing(bool on);
    void setRendering(bool on);
    void setProgress(double value);
    void setStatus(const QString& text);
    void setError(std::optional<QString> text);
    std::optional<std::filesystem::path> renderFolderBase() const;

    QString urlText_;
    bool isCapturing_ = false;
    bool isRendering_ = false;
    double progress_ = 0;
    QString status_;
    std::optional<QString> error_;
    WebSectionModel sections_;
    std::optional<WebBrand> brand_;
    QUuid op_;
    CaptureTiming timing_;
    std::optional<std::filesystem::path> dataFolder_;
    int resets_ = 0;
};

}  // namespace kestrova::demos
