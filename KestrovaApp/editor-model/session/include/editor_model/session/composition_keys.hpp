#pragma once

#include "editor_model/editor_model.hpp"
#include "editor_model/session/key_hash.hpp"
#include "editor_model/session/key_hash_tree.hpp"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrova::editor_model {

// The two texts that tell what an edit changed. The composition key covers
// everything that changes the picture or the sound; the structure key only the
// tracks and time ranges of the composition. Each clip's pieces are kept while its
// payload is unchanged, and the hash of each whole key text is kept in a tree over
// the pieces, so the reaction to an edit of a few clips costs what those clips
// cost, however long the timeline is.
class CompositionKeys {
public:
    // Hashes of the two key texts: equal texts give equal fingerprints.
    struct Fingerprints {
        std::uint64_t composition = 0;
        std::uint64_t structure = 0;
        friend bool operator==(const Fingerprints&, const Fingerprints&) = default;
    };

    // Brings the pieces up to date with the whole model. Pass mediaChanged false
    // only when the media list is known not to have changed since the last call.
    Fingerprints refresh(const EditorModel& model, bool mediaChanged = true);
    // After a change of the clips announced with `changedIds` (the clips changed,
    // added or removed; empty for every clip): reads the canvas and those clips only,
    // as long as the clip list kept its length and the named clips their places, and
    // the whole list otherwise. The media list is taken as unchanged.
    Fingerprints refreshClips(const EditorModel& model, const QList<QUuid>& changedIds);

    QString compositionKey(const EditorModel& model);
    QString structureKey(const EditorModel& model);
    // The keys of the state the last refresh saw.
    QString compositionKeyOfLastRefresh() const;
    QString structureKeyOfLastRefresh() const;

private:
    struct ClipPiece {
        TimelineClip clip;  // holds the payload, so an unchanged address means an unchanged clip
        std::string composition;
        std::string structure;
        KeyHash compositionHash;
        KeyHash structureHash;
    };
    struct UuidHash {
        std::size_t operator()(const QUuid& id) const noexcept { return qHash(id); }
    };

    static ClipPiece pieceOf(const TimelineClip& clip);
    void refreshCanvas(const EditorModel& model);
    void refreshMedia(const EditorModel& model);
    void rebuildTrees();
    // Where each clip id first stands; false when some id stands more than once.
    bool knowPlaces();
    Fingerprints fingerprints() const;

    std::vector<ClipPiece> pieces_;
    KeyHashTree compositionTree_;
    KeyHashTree structureTree_;
    std::unordered_map<QUuid, std::size_t, UuidHash> places_;
    bool placesKnown_ = false;
    bool repeatedIds_ = false;
    std::string canvasComposition_;
    std::string canvasStructure_;
    KeyHash canvasCompositionHash_;
    KeyHash canvasStructureHash_;
    std::string media_;
    KeyHash mediaHash_;
    bool mediaKnown_ = false;
};

}  // namespace kestrova::editor_model
