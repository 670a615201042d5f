#pragma once
// Why a list of scenes could not be recorded. Each kind shows one text: the carried
// one, or the fixed sentence of a failed capture.
#include "ve_core/expected.hpp"

#include <QString>

namespace kestrova::demos {

struct DemoRenderError {
    enum class Kind {
        writer,     // the encoder or the scene itself (its size, its length, its page's load)
        snapshot,   // the page could not be captured
        pageLoad,   // the page's own load failure
        files,      // the media folder could not be made
        cancelled,  // the demo that asked for it is gone; never shown
    };

    Kind kind = Kind::writer;
    QString detail;

    static DemoRenderError writer(QString text) { return {Kind::writer, std::move(text)}; }
    static DemoRenderError snapshot() { return {Kind::snapshot, {}}; }
    static DemoRenderError pageLoad(QString text) { return {Kind::pageLoad, std::move(text)}; }
    static DemoRenderError files(QString text) { return {Kind::files, std::move(text)}; }
    static DemoRenderError cancelled() { return {Kind::cancelled, {}}; }

    QString text() const;
    friend bool operator==(const DemoRenderError&, const DemoRenderError&) = default;
};

template <class T>
using DemoRenderResult = ve_core::expected<T, DemoRenderError>;

}  // namespace kestrova::demos
