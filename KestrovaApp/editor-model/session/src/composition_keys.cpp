/*
 * Writes the editor model out as two key texts, one of everything that affects the composition and
 * one of its structure alone, and keeps a hash of each so a change shows without comparing texts.
 * The texts are held in parts: a canvas head, one piece per clip and a media tail. A refresh
 * rewrites the parts that changed and updates the hash trees over the pieces, and the fingerprints
 * then join the part hashes. The full texts are put together on request, from the parts as the
 * last refresh left them.
 */
#include "editor_model/session/composition_keys.hpp"

#include "editor_model/session/identifier_map.hpp"
#include "ve_core/key_number_text.hpp"

#include <QUrl>

#include <string_view>
#include <utility>

namespace kestrova::editor_model {
namespace {

void put(std::string& out, double v) { ve_core::append_key_number(out, v); }
void put(std::string& out, bool v) { out += v ? "true" : "false"; }
void put(std::string& out, const QString& v) { out += v.toStdString(); }
// An absent value adds nothing, so it reads the same as an empty one.
void put(std::string& out, const std::optional<QString>& v) {
    if (v) out += v->toStdString();
}
void putId(std::string& out, const QUuid& id) { out += IdentifierMap::uuidText(id); }
void putInt(std::string& out, long long v) { out += std::to_string(v); }

// The fields both keys share: a change to one of them changes the structure as well as the
// composition.
void putCommonHead(std::string& out, const TimelineClipFields& c) {
    putId(out, c.id);
    putId(out, c.mediaId);
    put(out, rawValue(c.kind));
    putInt(out, c.track);
    put(out, c.start);
    put(out, c.duration);
    put(out, c.sourceIn);
}

// For a 1920 by 1080 project this gives "1920x1080@" followed by the frame rate.
std::string canvasHead(const EditorModel& model) {
    std::string out;
    putInt(out, model.projWidth());
    out += 'x';
    putInt(out, model.projHeight());
    out += '@';
    put(out, model.frameRate());
    return out;
}

}  // namespace

// The piece keeps the clip beside its texts, because later refreshes compare that clip's payload
// address with the model's to tell whether the texts still hold.
CompositionKeys::ClipPiece CompositionKeys::pieceOf(const TimelineClip& clip) {
    ClipPiece piece{clip, {}, {}, {}, {}};
    const TimelineClipFields& c = *clip;
    std::string& k = piece.composition;
    putCommonHead(k, c);
    put(k, c.volumeDb);
    put(k, c.fadeIn);
    put(k, c.fadeOut);
    put(k, c.opacity);
    put(k, c.scale);
    put(k, c.tPosX);
    put(k, c.tPosY);
    put(k, c.rotation);
    put(k, c.posX);
    put(k, c.posY);
    put(k, c.text);
    put(k, c.fontSize);
    put(k, c.color);
    put(k, c.bgColor);
    put(k, c.bold);
    put(k, c.font);
    put(k, c.italic);
    put(k, c.brightness);
    put(k, c.contrast);
    put(k, c.saturation);
    put(k, c.blur);
    put(k, c.hue);
    put(k, c.grayscale);
    put(k, c.cropLeft);
    put(k, c.cropRight);
    put(k, c.cropTop);
    put(k, c.cropBottom);
    put(k, c.align);
    put(k, c.strokeColor);
    put(k, c.strokeWidth);
    put(k, c.shadow);
    put(k, c.speed);
    put(k, c.reverse);
    put(k, c.pan);
    put(k, c.transInKind);
    put(k, c.transInDur);
    put(k, c.transOutKind);
    put(k, c.transOutDur);
    k += '|';

    // Only speed and direction join the shared head here. An opacity edit therefore changes the
    // composition piece but not this one, and the session answers with a look refresh instead of a
    // rebuild.
    std::string& s = piece.structure;
    putCommonHead(s, c);
    put(s, c.speed);
    put(s, c.reverse);
    s += '|';

    piece.compositionHash = KeyHash::of(k);
    piece.structureHash = KeyHash::of(s);
    return piece;
}

// The background colour goes into the composition head only, so changing it leaves the structure
// key as it was.
void CompositionKeys::refreshCanvas(const EditorModel& model) {
    const std::string head = canvasHead(model);
    canvasStructure_ = head + '|';
    canvasComposition_ = head + '#';
    canvasComposition_ += model.bgColor().toStdString();
    canvasComposition_ += '|';
    canvasStructureHash_ = KeyHash::of(canvasStructure_);
    canvasCompositionHash_ = KeyHash::of(canvasComposition_);
}

void CompositionKeys::refreshMedia(const EditorModel& model) {
    media_.clear();
    for (const MediaItem& m : model.media()) {
        putId(media_, m.id);
        media_ += (m.url.isLocalFile() ? m.url.toLocalFile() : m.url.path()).toStdString();
        media_ += ';';
    }
    mediaHash_ = KeyHash::of(media_);
    mediaKnown_ = true;
}

// Both trees take their hashes in the order of pieces_, so an index into pieces_ is also the index
// to set in either tree.
void CompositionKeys::rebuildTrees() {
    std::vector<KeyHash> hashes;
    hashes.reserve(pieces_.size());
    for (const ClipPiece& p : pieces_) hashes.push_back(p.compositionHash);
    compositionTree_.assign(hashes);
    hashes.clear();
    for (const ClipPiece& p : pieces_) hashes.push_back(p.structureHash);
    structureTree_.assign(hashes);
}

// Indexes the pieces by clip id when first needed after the list changed. Returns false if two
// clips share an id, since an id then no longer names one place.
bool CompositionKeys::knowPlaces() {
    if (!placesKnown_) {
        places_.clear();
        places_.reserve(pieces_.size());
        repeatedIds_ = false;
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            if (!places_.try_emplace(pieces_[i].clip->id, i).second) repeatedIds_ = true;
        }
        placesKnown_ = true;
    }
    return !repeatedIds_;
}

// The parts are joined in the order in which the full texts are written: canvas, clips, media. The
// two orders must stay alike for a fingerprint to stand for its text.
CompositionKeys::Fingerprints CompositionKeys::fingerprints() const {
    return Fingerprints{(canvasCompositionHash_ + compositionTree_.whole() + mediaHash_).value,
                        (canvasStructureHash_ + structureTree_.whole() + mediaHash_).value};
}

CompositionKeys::Fingerprints CompositionKeys::refresh(const EditorModel& model, bool mediaChanged) {
    refreshCanvas(model);
    if (mediaChanged || !mediaKnown_) refreshMedia(model);

    const QList<TimelineClip>& clips = model.clips();
    const auto n = static_cast<std::size_t>(clips.size());
    // Equal payload addresses at every position count as an unchanged list, so a canvas or media
    // edit ends here without touching the trees.
    bool same = n == pieces_.size();
    for (std::size_t i = 0; same && i < n; ++i) {
        same = clips[static_cast<qsizetype>(i)].payloadAddress() == pieces_[i].clip.payloadAddress();
    }
    if (same) return fingerprints();

    // Pieces of payloads still in the list are kept wherever they moved to, so an
    // undo or a reorder writes no piece again.
    std::unordered_map<const void*, std::size_t> byAddress;
    byAddress.reserve(pieces_.size());
    for (std::size_t i = 0; i < pieces_.size(); ++i) byAddress.try_emplace(pieces_[i].clip.payloadAddress(), i);
    std::vector<bool> taken(pieces_.size(), false);
    std::vector<ClipPiece> next;
    next.reserve(n);
    for (const TimelineClip& clip : clips) {
        const auto it = byAddress.find(clip.payloadAddress());
        // A piece can be moved out only once. With old payloads A, B, C and new ones C, A, D, the
        // pieces of C and A are moved, D is written and B is dropped; a payload listed twice gets
        // a second piece written for it.
        if (it != byAddress.end() && !taken[it->second]) {
            taken[it->second] = true;
            next.push_back(std::move(pieces_[it->second]));
        } else {
            next.push_back(pieceOf(clip));
        }
    }
    pieces_ = std::move(next);
    // The indexes in places_ refer to the old order, so they are built again before the next
    // lookup by id.
    placesKnown_ = false;
    rebuildTrees();
    return fingerprints();
}

// The quick path for edits that name their clips: clips outside changedIds are not compared. It
// needs the same clip count and unique ids, and otherwise falls back to the full comparison.
CompositionKeys::Fingerprints CompositionKeys::refreshClips(const EditorModel& model, const QList<QUuid>& changedIds) {
    const QList<TimelineClip>& clips = model.clips();
    if (changedIds.isEmpty() || static_cast<std::size_t>(clips.size()) != pieces_.size() || !knowPlaces()) {
        return refresh(model, false);
    }
    refreshCanvas(model);
    for (const QUuid& id : changedIds) {
        const auto it = places_.find(id);
        // A clip that is new, or gone and replaced by another: the list moved.
        if (it == places_.end()) return refresh(model, false);
        const std::size_t at = it->second;
        const TimelineClip& clip = clips[static_cast<qsizetype>(at)];
        // Another clip now stands at this place, so the list was reordered. Falling back midway is
        // fine, as the pieces replaced so far already agree with both trees.
        if (clip->id != id) return refresh(model, false);
        if (clip.payloadAddress() == pieces_[at].clip.payloadAddress()) continue;
        pieces_[at] = pieceOf(clip);
        // Both trees must follow the new piece, or the fingerprints would still describe the old
        // clip. The id at this place is unchanged, so places_ stays valid.
        compositionTree_.set(at, pieces_[at].compositionHash);
        structureTree_.set(at, pieces_[at].structureHash);
    }
    return fingerprints();
}

QString CompositionKeys::compositionKey(const EditorModel& model) {
    refresh(model);
    return compositionKeyOfLastRefresh();
}

// Does not look at the model, so a caller can still get the old text after an edit, provided it
// asks before the next refresh.
QString CompositionKeys::compositionKeyOfLastRefresh() const {
    std::size_t size = canvasComposition_.size() + media_.size();
    for (const ClipPiece& p : pieces_) size += p.composition.size();
    std::string out;
    out.reserve(size);
    out += canvasComposition_;
    for (const ClipPiece& p : pieces_) out += p.composition;
    out += media_;
    return QString::fromStdString(out);
}

QString CompositionKeys::structureKey(const EditorModel& model) {
    refresh(model);
    return structureKeyOfLastRefresh();
}

QString CompositionKeys::structureKeyOfLastRefresh() const {
    // The lengths are added up first so the text is built in one allocation.
    std::size_t size = canvasStructure_.size() + media_.size();
    for (const ClipPiece& p : pieces_) size += p.structure.size();
    std::string out;
    out.reserve(size);
    out += canvasStructure_;
    for (const ClipPiece& p : pieces_) out += p.structure;
    out += media_;
    return QString::fromStdString(out);
}

}  // namespace kestrova::editor_model
