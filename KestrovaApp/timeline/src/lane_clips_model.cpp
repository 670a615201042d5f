/*
 * Offers the clips of one timeline row that meet the visible window as a list model. All clips
 * stay in all_, with index_ to find those in the window and places_ to find one by id; shown_ is
 * what views see. Changes end in query(), which picks the clips, followed by apply(), which turns
 * the difference into row signals so that delegates survive scrolling. Narrow clips can be held
 * back from the rows and kept in narrow_ instead.
 */
#include "timeline/lane_clips_model.hpp"

#include <QSet>

#include <algorithm>

namespace kestrova::timeline {

namespace {

// The width of one filmstrip tile at the smallest row height.
constexpr double narrowBelow = 24;

}  // namespace

// Exactly 24 wide is no longer narrow. Text clips stay rows at any width.
bool isNarrowBody(const LaneClip& clip) { return clip.width < narrowBelow && clip.kind != QLatin1String("text"); }

LaneClipsModel::LaneClipsModel(QObject* parent) : QAbstractListModel(parent) {}

void LaneClipsModel::setPaintsNarrow(bool paints) {
    if (paints == paintsNarrow_) return;
    paintsNarrow_ = paints;
    apply(query(), false);
}

int LaneClipsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent, which would be a row, has no children.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant LaneClipsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const LaneClip& clip = shown_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole: return clip.id.toString(QUuid::WithoutBraces);
    case XRole: return clip.x;
    case WidthRole: return clip.width;
    case KindRole: return clip.kind;
    case NameRole: return clip.name;
    case StartRole: return clip.start;
    case LinkedRole: return clip.linked;
    case TextRole: return clip.text;
    case VolumeRole: return clip.volumeDb;
    case FadeInRole: return clip.fadeIn;
    case FadeOutRole: return clip.fadeOut;
    case MediaPathRole: return clip.mediaPath;
    case SourceInRole: return clip.sourceIn;
    case SpanRole: return clip.span;
    case ReverseRole: return clip.reverse;
    case WaveRole: return QVariant::fromValue(clip.wave);
    default: return {};
    }
}

QHash<int, QByteArray> LaneClipsModel::roleNames() const {
    return {{IdRole, "clipId"},        {XRole, "clipX"},          {WidthRole, "clipWidth"},
            {KindRole, "kind"},        {NameRole, "name"},        {StartRole, "start"},
            {LinkedRole, "linked"},    {TextRole, "clipText"},    {VolumeRole, "volumeDb"},
            {FadeInRole, "fadeIn"},    {FadeOutRole, "fadeOut"},  {MediaPathRole, "mediaPath"},
            {SourceInRole, "sourceIn"}, {SpanRole, "span"},       {ReverseRole, "reverse"},
            {WaveRole, "wave"}};
}

// The positions in all_ are the shared currency of places_ and index_, so both are rebuilt
// whenever the list is replaced. With `reset` the view is rebuilt too, instead of being brought up
// to date row by row.
void LaneClipsModel::setRowClips(std::vector<LaneClip> clips, bool reset) {
    all_ = std::move(clips);
    std::vector<LaneSpan> spans;
    spans.reserve(all_.size());
    places_.clear();
    places_.reserve(static_cast<qsizetype>(all_.size()));
    for (std::size_t i = 0; i < all_.size(); ++i) {
        spans.push_back({all_[i].x, all_[i].width});
        // Of two clips sharing an id, the first is the one replaced.
        if (!places_.contains(all_[i].id)) places_.insert(all_[i].id, i);
    }
    index_ = LaneIndex(spans);
    apply(query(), reset);
}

// Replaces clips in place, without rebuilding the lookups. It returns false if an id is unknown,
// and then nothing has changed.
bool LaneClipsModel::replaceClips(const std::vector<LaneClip>& changed) {
    std::vector<std::size_t> places;
    // All places are looked up before the first write, so a failure cannot leave half the changes
    // applied.
    for (const auto& clip : changed) {
        const auto it = places_.constFind(clip.id);
        if (it == places_.cend()) return false;
        places.push_back(*it);
    }
    for (std::size_t i = 0; i < changed.size(); ++i) {
        LaneClip& slot = all_[places[i]];
        if (slot == changed[i]) continue;
        // Just x and width matter to the index; a new name or volume leaves it alone. The
        // comparison has to come before the slot is overwritten.
        const bool moved = slot.x != changed[i].x || slot.width != changed[i].width;
        slot = changed[i];
        if (moved) index_.move(places[i], {slot.x, slot.width});
    }
    apply(query(), false);
    return true;
}

void LaneClipsModel::setWindow(double from, double to) {
    if (from == from_ && to == to_) return;
    from_ = from;
    to_ = to;
    apply(query(), false);
}

// Besides choosing the rows this refreshes narrow_ and emits narrowChanged, so it is not a plain
// getter. The index answers in ascending positions, and both lists therefore keep the order of
// all_.
std::vector<LaneClip> LaneClipsModel::query() {
    std::vector<LaneClip> out;
    std::vector<LaneClip> narrow;
    for (std::size_t pos : index_.query(from_, to_)) {
        const LaneClip& clip = all_[pos];
        if (paintsNarrow_ && isNarrowBody(clip)) {
            narrow.push_back(clip);
        } else {
            out.push_back(clip);
        }
    }
    // Compared by content, so a scroll that keeps the same narrow clips sends no signal.
    if (narrow != narrow_) {
        narrow_ = std::move(narrow);
        emit narrowChanged();
    }
    return out;
}

// Brings shown_ to `next` by single removals, updates and insertions, or by a model reset when
// asked for or when clips that stay have changed order. countChanged follows once at the end, and
// only if the number differs.
void LaneClipsModel::apply(std::vector<LaneClip> next, bool reset) {
    const int before = count();
    QSet<QUuid> nextIds;
    for (const auto& clip : next) nextIds.insert(clip.id);
    // The shown clips that stay must keep their order among the next ones, or the
    // rows cannot be moved into place one by one.
    QHash<QUuid, std::size_t> nextPos;
    for (std::size_t i = 0; i < next.size(); ++i) nextPos.insert(next[i].id, i);
    if (!reset) {
        std::size_t last = 0;
        bool first = true;
        for (const auto& clip : shown_) {
            auto it = nextPos.constFind(clip.id);
            if (it == nextPos.cend()) continue;
            // Shown A, B, C against next B, A, C gives places 1, 0, 2; the step from 1 to 0 forces
            // a reset. An id shown twice does so too, as its place does not grow.
            if (!first && *it <= last) {
                reset = true;
                break;
            }
            last = *it;
            first = false;
        }
    }
    if (reset) {
        beginResetModel();
        shown_ = std::move(next);
        endResetModel();
        ++resets_;
        if (count() != before) emit countChanged();
        return;
    }
    // Backwards, so that an erased row does not shift the ones still to be checked.
    for (int i = count() - 1; i >= 0; --i) {
        if (nextIds.contains(shown_[static_cast<std::size_t>(i)].id)) continue;
        beginRemoveRows({}, i, i);
        shown_.erase(shown_.begin() + i);
        endRemoveRows();
    }
    std::size_t i = 0;
    for (auto& clip : next) {
        // After the removals the rows left are in the order of `next`. Either the row at i is this
        // clip, or the clip is new and belongs right here: shown A, C against next A, B, C inserts
        // B at 1 and then meets C at 2.
        if (i < shown_.size() && shown_[i].id == clip.id) {
            // Unchanged clips send nothing, so their delegates do no work.
            if (!(shown_[i] == clip)) {
                shown_[i] = std::move(clip);
                const QModelIndex changed = index(static_cast<int>(i));
                emit dataChanged(changed, changed);
            }
        } else {
            // The begin and end calls must bracket the change to shown_, since a view may read
            // data() as soon as the end signal arrives.
            const int row = static_cast<int>(i);
            beginInsertRows({}, row, row);
            shown_.insert(shown_.begin() + row, std::move(clip));
            endInsertRows();
        }
        ++i;
    }
    if (count() != before) emit countChanged();
}

}  // namespace kestrova::timeline
