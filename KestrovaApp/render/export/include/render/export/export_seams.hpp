#pragma once
// What export asks of the rest of the editor: where to save, pausing playback, and
// showing the finished file. The editor passes its own; tests pass fakes.
#include <QString>

#include <functional>
#include <optional>

namespace kestrova::render {

struct SaveRequest {
    QString folder;        // where the dialog opens
    QString proposedName;  // file name with its extension
    QString nameFilter;    // e.g. "MPEG-4 movie (*.mp4)"
    QString extension;     // "mp4" or "mov"
};

class SaveLocationChooser {
public:
    virtual ~SaveLocationChooser() = default;
    // Asks for a file; `done` gets the chosen absolute path, or none when cancelled.
    virtual void choose(const SaveRequest& request, std::function<void(std::optional<QString>)> done) = 0;
};

class PlaybackControl {
public:
    virtual ~PlaybackControl() = default;
    virtual void pause() = 0;
};

class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const QString& path) = 0;
};

// Shows a file in the desktop's file manager over the session bus; when no file
// manager answers, opens its folder through the URL opener.
class DesktopFileRevealer final : public FileRevealer {
public:
    // Tests: the bus call, answering whether a file manager took it.
    using BusCall = std::function<bool(const QString& fileUri)>;
    explicit DesktopFileRevealer(BusCall busCall = {});
    void reveal(const QString& path) override;

private:
    BusCall busCall_;
};

}  // namespace kestrova::render
