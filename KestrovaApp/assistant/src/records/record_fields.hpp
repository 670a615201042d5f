#pragma once
// The reading and writing steps every stored assistant record shares: required and
// optional members of a decoded object, and members appended to compact JSON in
// declared order. Private to the records.
#include "assistant/records/record_error.hpp"
#include "ve_core/expected.hpp"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::assistant::records {

template <class T>
using Read = ve_core::expected<T, RecordError>;

inline ve_core::unexpected<RecordError> refuse(QString field, QString problem) {
    return ve_core::unexpected(RecordError{std::move(field), std::move(problem)});
}

// A UUID in its 36-character hyphenated form, either case.
std::optional<QUuid> uuidFromText(const QString& text);
// Upper case, hyphenated, no braces.
QString uuidText(const QUuid& id);
// yyyy-MM-ddTHH:mm:ssZ in UTC; nothing else (no fraction, no offset).
std::optional<QDateTime> dateFromText(const QString& text);
QString dateText(const QDateTime& date);

// Members of one decoded object. A missing key and null both mean absent.
class Fields {
public:
    explicit Fields(const QJsonObject& object) : object_(object) {}

    bool has(const char* key) const;
    QJsonValue value(const char* key) const { return object_.value(QLatin1StringView(key)); }

    Read<QString> string(const char* key) const;
    Read<std::optional<QString>> optionalString(const char* key) const;
    Read<double> finite(const char* key) const;
    Read<std::int64_t> integer(const char* key) const;
    Read<bool> boolean(const char* key) const;
    Read<std::optional<bool>> optionalBoolean(const char* key) const;
    Read<QUuid> uuid(const char* key) const;
    Read<QDateTime> date(const char* key) const;
    Read<QJsonArray> array(const char* key) const;
    Read<std::optional<QJsonArray>> optionalArray(const char* key) const;
    Read<std::optional<QJsonObject>> optionalObject(const char* key) const;

private:
    QJsonObject object_;
};

// A JSON value that must be an object.
Read<QJsonObject> objectOf(const QJsonValue& value, const QString& field);

// Members appended to `out` in the order written; a number that is not finite
// makes the writer refuse, naming the key.
class Members {
public:
    explicit Members(std::string& out);
    void close();

    void string(const char* key, const QString& value);
    void raw(const char* key, std::string_view json);
    void boolean(const char* key, bool value);
    void integer(const char* key, std::int64_t value);
    ve_core::expected<void, RecordError> finite(const char* key, double value);
    // The key, ready for a value the caller appends.
    std::string& open(const char* key);

private:
    std::string& out_;
    bool first_ = true;
};

void appendString(std::string& out, const QString& value);

// Every element of `array` read as an object by `read`; the first bad one refuses
// the list, its index in front of the field.
template <class T, class F>
Read<QList<T>> listOf(const QJsonArray& array, const char* key, F read) {
    QList<T> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString at = QString::fromLatin1(key) + QStringLiteral("[%1]").arg(i);
        auto object = objectOf(array.at(i), at);
        if (!object) return ve_core::unexpected(object.error());
        auto value = read(*object);
        if (!value) return ve_core::unexpected(value.error().within(at));
        out.push_back(std::move(*value));
    }
    return out;
}

// Writes `items` as a JSON array with `write`, which may refuse.
template <class List, class F>
ve_core::expected<void, RecordError> writeList(std::string& out, const char* key, const List& items, F write) {
    out += '[';
    qsizetype i = 0;
    for (const auto& item : items) {
        if (i > 0) out += ',';
        if (auto done = write(out, item); !done) {
            return ve_core::unexpected(done.error().within(QString::fromLatin1(key) + QStringLiteral("[%1]").arg(i)));
        }
        ++i;
    }
    out += ']';
    return {};
}

}  // namespace kestrova::assistant::records
