#pragma once
// Scripting the stand-in engine with application values, and finding and pressing
// items of a QML scene, for the shell's tests.
#include "fake_engine.hpp"
#include "kestrova/ve_ffi/ffi_error.hpp"
#include "kestrova/ve_ffi/value_codec.hpp"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kestrova::shell::test {

namespace fake = ve_ffi::fake;

template <class T>
fake::Bytes encoded(const T& value) {
    auto out = ve_ffi::lower_bytes(value);
    auto b = out.bytes();
    return fake::Bytes(b.begin(), b.end());
}

template <class T>
void answer(std::string_view operation, const T& value) {
    fake::script_result(operation, encoded(value));
}

// Scripts a success that carries no value, as the tests do for rename_project and collab_join.
inline void succeed(std::string_view operation) { fake::script_result(operation, {}); }

// The error travels as a 4-byte kind, a 4-byte message length and the message without a
// terminator. For "not available" the length is 13, so the reply holds 4 + 4 + 13 = 21 bytes.
inline void fail(std::string_view operation, const ve_ffi::FfiError& error) {
    fake::Reply reply;
    reply.code = 1;
    auto push32 = [&](std::uint32_t v) {
        // The highest byte goes first: 13 becomes 0, 0, 0, 13.
        for (int shift = 24; shift >= 0; shift -= 8) reply.error.bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    push32(static_cast<std::uint32_t>(error.kind));
    push32(static_cast<std::uint32_t>(error.message.size()));
    reply.error.bytes.insert(reply.error.bytes.end(), error.message.begin(), error.message.end());
    fake::script(operation, reply);
}

inline ve_ffi::FfiProjectRef project(std::string name, std::string path, std::int64_t modified = 0) {
    ve_ffi::FfiProjectRef p;
    p.name = std::move(name);
    p.path = std::move(path);
    p.modified_unix = modified;
    return p;
}

// The operations called since the last reset, without the interface check's.
inline std::vector<std::string> operationsCalled() {
    std::vector<std::string> out;
    for (const auto& name : fake::call_names()) {
        // The prefix is 10 characters long, so "ve_ffi_fn_create_project" gives "create_project".
        if (name.starts_with("ve_ffi_fn_")) out.push_back(name.substr(10));
    }
    return out;
}

// The arguments of the n-th operation called, buffers as text.
inline std::vector<std::string> argumentsOf(std::size_t n) {
    std::size_t seen = 0;
    for (const auto& call : fake::calls()) {
        if (!call.function.starts_with("ve_ffi_fn_")) continue;
        // Counts from 0 and only over operations; an n past the last one ends in the empty list
        // below.
        if (seen++ != n) continue;
        std::vector<std::string> out;
        for (const auto& arg : call.args) out.emplace_back(arg.bytes.begin(), arg.bytes.end());
        return out;
    }
    return {};
}

inline long countOf(const std::vector<std::string>& calls, const std::string& name) {
    return std::count(calls.begin(), calls.end(), name);
}

// Lists a parent before its children, in depth-first order, so findItem() returns the outermost
// match of a branch first.
inline void collectItems(QQuickItem* item, std::vector<QQuickItem*>& out) {
    if (item == nullptr) return;
    out.push_back(item);
    for (QQuickItem* child : item->childItems()) collectItems(child, out);
}

// The first visible-or-not item of that object name anywhere in the window.
inline QQuickItem* findItem(QQuickWindow& window, const QString& name) {
    std::vector<QQuickItem*> all;
    collectItems(window.contentItem(), all);
    for (QQuickItem* item : all) {
        if (item->objectName() == name) return item;
    }
    return nullptr;
}

inline std::vector<QQuickItem*> findItems(QQuickWindow& window, const std::function<bool(QQuickItem*)>& match) {
    std::vector<QQuickItem*> all, out;
    collectItems(window.contentItem(), all);
    for (QQuickItem* item : all) {
        if (match(item)) out.push_back(item);
    }
    return out;
}

// Whether the item and every item above it are visible.
inline bool shown(QQuickItem* item) { return item != nullptr && item->isVisible(); }

inline QPoint centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The press goes to a point in the window, so an item lying on top of this one would get it
// instead. The item must not be null.
inline void click(QQuickWindow& window, QQuickItem* item) {
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centreOf(item));
    QCoreApplication::processEvents();
}

inline void clickAt(QQuickWindow& window, QPoint p) {
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, p);
    QCoreApplication::processEvents();
}

// Sends one key for each char, so the text has to be ASCII; the bytes of a longer UTF-8 character
// would be split up.
inline void typeText(QQuickWindow& window, const char* text) {
    for (const char* c = text; *c != '\0'; ++c) QTest::keyClick(&window, *c);
    QCoreApplication::processEvents();
}

// A null item and an item without a text both give an empty string, so an empty result doesn't
// show that the item exists.
inline QString textOf(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

// Runs the event loop until `done` holds or the time is up.
inline bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    // Events are handled while waiting, which lets results queued from another thread arrive;
    // false means the time ran out.
    return QTest::qWaitFor(done, ms);
}

}  // namespace kestrova::shell::test
