#include <stdexcept>

#include "entries/document/document_entries.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/document/handler/movable_list.hpp"
#include "vesk/document/handler/text.hpp"

namespace vesk::fuzz {

namespace {

MapHandler root_map(VeskDoc& doc, const char* name) {
    auto h = Handler::new_attached(ContainerID::root(InternalString(name), ContainerType::Map), doc.handle());
    if (!h.has_value()) throw std::logic_error("root map");
    return *h->as<MapHandler>();
}

void check(bool ok, const char* what) {
    if (!ok) throw std::logic_error(what);
}

void import_into(VeskDoc& doc, ByteSpan input) {
    auto before = doc.export_(ExportMode::snapshot());
    check(before.has_value(), "export before import");
    auto r = doc.import(input);
    if (!r.has_value()) {
        auto after = doc.export_(ExportMode::snapshot());
        check(after.has_value() && *after == *before, "a refused import changed the document");
    }
    check(root_map(doc, "after").insert("k", VeskValue(std::int64_t{1})).has_value(), "edit after import");
    check(doc.export_(ExportMode::snapshot()).has_value(), "export after import");
}

}  // namespace

const ByteVec& populated_snapshot() {
    static const ByteVec bytes = [] {
        VeskDoc doc = VeskDoc::make();
        doc.start_auto_commit();
        MapHandler project = root_map(doc, "project");
        (void)project.insert("name", VeskValue::string("Demo"));
        auto list = project.insert_container("clips", MovableListHandler::new_detached_state().to_handler());
        if (list.has_value()) {
            MovableListHandler clips = *list->as<MovableListHandler>();
            for (int k = 0; k < 4; ++k) {
                MapHandler clip = MapHandler::new_detached_state();
                (void)clip.insert("start", VeskValue(std::int64_t{k}));
                (void)clips.insert_container(k, clip.to_handler());
            }
        }
        auto text = project.insert_container("caption", TextHandler::new_detached_state().to_handler());
        if (text.has_value()) (void)text->as<TextHandler>()->insert(0, "hello");
        auto out = doc.export_(ExportMode::snapshot());
        return out.has_value() ? *out : ByteVec{};
    }();
    return bytes;
}

void import_entry(const std::uint8_t* data, std::size_t size) {
    const ByteSpan input(data, size);
    {
        VeskDoc blank = VeskDoc::make();
        blank.start_auto_commit();
        import_into(blank, input);
    }
    VeskDoc populated = VeskDoc::make();
    populated.start_auto_commit();
    check(populated.import(populated_snapshot()).has_value(), "populated document loads");
    import_into(populated, input);
}

}  // namespace vesk::fuzz
