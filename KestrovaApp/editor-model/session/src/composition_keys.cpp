#include "editor_model/session/composition_keys.hpp"

#include "editor_model/session/identifier_map.hpp"
#include "editor_model/session/key_number_text.hpp"

#include <QUrl>

#include <functional>
#include <string_view>

namespace kestrova::editor_model {
namespace {

std::uint64_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

// Order-dependent combination of piece fingerprints.
std::uint64_t combine(std::uint64_t seed, std::uint64_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 12) + (seed >> 4);
    return seed * 0xBF58476D1CE4E5B9ULL;
}

void put(std::string& out, double v) { appendKeyNumber(out, v); }
void put(std::string& out, bool v) { out += v ? "true" : "false"; }
void put(std::string& out, const QString& v) { out += v.toStdString(); }
void put(std::string& out, const std::optional<QString>& v) {
    if (v) out += v->toStdString();
}
void putId(std::string& out, const QUuid& id) { out += IdentifierMap::uuidText(id); }
void putInt(std::string& out, long long v) { out += std::to_string(v); }

void putCommonHead(std::string& out, const TimelineClipFields& c) {
    putId(out, c.id);
    putId(out, c.mediaId);
    put(out, rawValue(c.kind));
    putInt(out, c.track);
    put(out, c.start);
    put(out, c.duration);
    put(out, c.sourceIn);
}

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

void CompositionKeys::writePieces(ClipPiece& piece) {
    const TimelineClipFields& c = *piece.clip;
    std::string& k = piece.composition;
    k.clear();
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

    std::string& s = piece.structure;
    s.clear();
    putCommonHead(s, c);
    put(s, c.speed);
    put(s, c.reverse);
    s += '|';

    piece.compositionHash = hashOf(k);
    piece.structureHash = hashOf(s);
}

void CompositionKeys::refreshMedia(const EditorModel& model) {
    media_.clear();
    for (const MediaItem& m : model.media()) {
        putId(media_, m.id);
        media_ += (m.url.isLocalFile() ? m.url.toLocalFile() : m.url.path()).toStdString();
        media_ += ';';
    }
    mediaHash_ = hashOf(media_);
    mediaKnown_ = true;
}

CompositionKeys::Fingerprints CompositionKeys::refresh(const EditorModel& model, bool mediaChanged) {
    const std::string head = canvasHead(model);
    canvasStructure_ = head + '|';
    canvasComposition_ = head + '#';
    canvasComposition_ += model.bgColor().toStdString();
    canvasComposition_ += '|';
    if (mediaChanged || !mediaKnown_) refreshMedia(model);

    ++epoch_;
    const QList<TimelineClip>& clips = model.clips();
    order_.clear();
    order_.reserve(static_cast<std::size_t>(clips.size()));
    if (clips_.bucket_count() < static_cast<std::size_t>(clips.size())) {
        clips_.reserve(static_cast<std::size_t>(clips.size()));
    }
    Fingerprints fp{hashOf(canvasComposition_), hashOf(canvasStructure_)};
    for (const TimelineClip& clip : clips) {
        auto [it, fresh] = clips_.try_emplace(clip.payloadAddress(), ClipPiece{clip, {}, {}, 0, 0, 0});
        ClipPiece& piece = it->second;
        if (fresh) writePieces(piece);
        piece.seen = epoch_;
        order_.push_back(&piece);
        fp.composition = combine(fp.composition, piece.compositionHash);
        fp.structure = combine(fp.structure, piece.structureHash);
    }
    fp.composition = combine(fp.composition, mediaHash_);
    fp.structure = combine(fp.structure, mediaHash_);

    // Pieces of clips that are gone are dropped once they outnumber the live ones,
    // so a burst of edits does not sweep the whole cache each time.
    if (clips_.size() > 2 * order_.size() + 64) {
        for (auto it = clips_.begin(); it != clips_.end();) {
            it = it->second.seen == epoch_ ? std::next(it) : clips_.erase(it);
        }
    }
    return fp;
}

QString CompositionKeys::compositionKey(const EditorModel& model) {
    refresh(model);
    std::size_t size = canvasComposition_.size() + media_.size();
    for (const ClipPiece* p : order_) size += p->composition.size();
    std::string out;
    out.reserve(size);
    out += canvasComposition_;
    for (const ClipPiece* p : order_) out += p->composition;
    out += media_;
    return QString::fromStdString(out);
}

QString CompositionKeys::structureKey(const EditorModel& model) {
    refresh(model);
    return structureKeyOfLastRefresh();
}

QString CompositionKeys::structureKeyOfLastRefresh() const {
    std::size_t size = canvasStructure_.size() + media_.size();
    for (const ClipPiece* p : order_) size += p->structure.size();
    std::string out;
    out.reserve(size);
    out += canvasStructure_;
    for (const ClipPiece* p : order_) out += p->structure;
    out += media_;
    return QString::fromStdString(out);
}

}  // namespace kestrova::editor_model
