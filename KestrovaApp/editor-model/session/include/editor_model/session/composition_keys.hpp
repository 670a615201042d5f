#pragma once

#include "editor_model/editor_model.hpp"

#include <QString>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrova::editor_model {

// The two texts that tell what an edit changed. The composition key covers
// everything that changes the picture or the sound; the structure key only the
// tracks and time ranges of the composition. Clip pieces are cached while a clip's
// payload is unchanged, so after one edit only that clip's piece is written again;
// the reaction to an edit compares 64-bit fingerprints of the pieces.
class CompositionKeys {
public:
    struct Fingerprints {
        std::uint64_t composition = 0;
        std::uint64_t structure = 0;
        friend bool operator==(const Fingerprints&, const Fingerprints&) = default;
    };

    // Brings the cached pieces up to date with the model. Pass mediaChanged false
    // only when the media list is known not to have changed since the last call.
    Fingerprints refresh(const EditorModel& model, bool mediaChanged = true);

    QString compositionKey(const EditorModel& model);
    QString structureKey(const EditorModel& model);
    // The structure key of the state the last refresh saw.
    QString structureKeyOfLastRefresh() const;

private:
    struct ClipPiece {
        TimelineClip clip;  // holds the payload, so its address is never reused while cached
        std::string composition;
        std::string structure;
        std::uint64_t compositionHash = 0;
        std::uint64_t structureHash = 0;
        std::uint64_t seen = 0;
    };

    static void writePieces(ClipPiece& piece);
    void refreshMedia(const EditorModel& model);

    std::unordered_map<const void*, ClipPiece> clips_;
    std::vector<const ClipPiece*> order_;
    std::uint64_t epoch_ = 0;
    std::string canvasComposition_;
    std::string canvasStructure_;
    std::string media_;
    std::uint64_t mediaHash_ = 0;
    bool mediaKnown_ = false;
};

}  // namespace kestrova::editor_model
