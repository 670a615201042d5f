/*
 * Checks the members of a decoded JSON object one at a time, and appends members to JSON text. On
 * the reading side, the typed readers return either a value or an error that names the key and the
 * problem; the optional ones test for presence first and then hand over to the required ones. On
 * the writing side, an object is opened on construction, takes its members through one shared step
 * that places the commas, and must be closed by the caller.
 */
#include "records/record_fields.hpp"

#include "ve_core/json/number_format.hpp"
#include "ve_core/json/string_escape.hpp"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace kestrova::assistant::records {
namespace {

QString keyText(const char* key) { return QString::fromLatin1(key); }

}  // namespace

std::optional<QUuid> uuidFromText(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // Checked first because Qt's own parser also takes forms such as braces around the id.
    if (!form.match(text).hasMatch()) return std::nullopt;
    return QUuid::fromString(text);
}

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QDateTime> dateFromText(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})Z$"));
    const auto m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    // The pattern checks digits, not ranges: 2023-02-30 matches it but is no valid day, and
    // 23:59:60 is no valid time, so both give nothing.
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!day.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(day, time, Qt::UTC);
}

// Converts to UTC before formatting, since the Z is a fixed letter in the pattern. Milliseconds
// are cut off, so 12:00:05.900 is written as 12:00:05.
QString dateText(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

bool Fields::has(const char* key) const {
    const QJsonValue v = value(key);
    return !v.isUndefined() && !v.isNull();
}

Read<QString> Fields::string(const char* key) const {
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull()) return refuse(keyText(key), QStringLiteral("missing"));
    if (!v.isString()) return refuse(keyText(key), QStringLiteral("not a string"));
    return v.toString();
}

// Presence is tested first, so absent and null succeed with an empty optional, while a number
// under the key is refused as "not a string".
Read<std::optional<QString>> Fields::optionalString(const char* key) const {
    if (!has(key)) return std::optional<QString>();
    auto s = string(key);
    if (!s) return ve_core::unexpected(s.error());
    return std::optional<QString>(*s);
}

Read<double> Fields::finite(const char* key) const {
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull()) return refuse(keyText(key), QStringLiteral("missing"));
    if (!v.isDouble()) return refuse(keyText(key), QStringLiteral("not a number"));
    const double d = v.toDouble();
    if (!std::isfinite(d)) return refuse(keyText(key), QStringLiteral("not a finite number"));
    return d;
}

// `finite` reports a missing or non-numeric value; the whole-number test follows here.
Read<std::int64_t> Fields::integer(const char* key) const {
    auto d = finite(key);
    if (!d) return ve_core::unexpected(d.error());
    const QJsonValue v = value(key);
    // Read from the JSON value and not from the double, which would lose digits above 2^53:
    // 9007199254740993 stays exact.
    const qint64 i = v.toInteger();
    // Qt returns 0 for a number that is no exact 64-bit integer, so 2.5 gives 0, which differs
    // from 2.5 and is refused. A real 0 compares equal and passes.
    if (static_cast<double>(i) != *d) return refuse(keyText(key), QStringLiteral("not a 64-bit integer"));
    return static_cast<std::int64_t>(i);
}

Read<bool> Fields::boolean(const char* key) const {
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull()) return refuse(keyText(key), QStringLiteral("missing"));
    if (!v.isBool()) return refuse(keyText(key), QStringLiteral("not a boolean"));
    return v.toBool();
}

Read<std::optional<bool>> Fields::optionalBoolean(const char* key) const {
    if (!has(key)) return std::optional<bool>();
    auto b = boolean(key);
    if (!b) return ve_core::unexpected(b.error());
    return std::optional<bool>(*b);
}

Read<QUuid> Fields::uuid(const char* key) const {
    auto s = string(key);
    if (!s) return ve_core::unexpected(s.error());
    auto id = uuidFromText(*s);
    if (!id) return refuse(keyText(key), QStringLiteral("not a UUID"));
    return *id;
}

Read<QDateTime> Fields::date(const char* key) const {
    auto s = string(key);
    if (!s) return ve_core::unexpected(s.error());
    auto d = dateFromText(*s);
    if (!d) return refuse(keyText(key), QStringLiteral("not a UTC date of whole seconds"));
    return *d;
}

Read<QJsonArray> Fields::array(const char* key) const {
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull()) return refuse(keyText(key), QStringLiteral("missing"));
    if (!v.isArray()) return refuse(keyText(key), QStringLiteral("not an array"));
    return v.toArray();
}

Read<std::optional<QJsonArray>> Fields::optionalArray(const char* key) const {
    if (!has(key)) return std::optional<QJsonArray>();
    auto a = array(key);
    if (!a) return ve_core::unexpected(a.error());
    return std::optional<QJsonArray>(*a);
}

Read<std::optional<QJsonObject>> Fields::optionalObject(const char* key) const {
    if (!has(key)) return std::optional<QJsonObject>();
    // The field name is left empty because the next line takes just the problem text and pairs it
    // with the key.
    auto o = objectOf(value(key), {});
    if (!o) return refuse(keyText(key), o.error().problem);
    return std::optional<QJsonObject>(*o);
}

Read<QJsonObject> objectOf(const QJsonValue& value, const QString& field) {
    if (!value.isObject()) return refuse(field, QStringLiteral("not an object"));
    return value.toObject();
}

Members::Members(std::string& out) : out_(out) { out_ += '{'; }

void Members::close() { out_ += '}'; }

// Writes the comma, the quoted key and the colon. The caller must append exactly one value
// afterwards, or the object is no longer valid JSON.
std::string& Members::open(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    ve_core::json::append_quoted(out_, key);
    out_ += ':';
    return out_;
}

void Members::string(const char* key, const QString& value) { appendString(open(key), value); }

// The text goes in unescaped, so it must already be one complete JSON value.
void Members::raw(const char* key, std::string_view json) { open(key).append(json); }

void Members::boolean(const char* key, bool value) { open(key) += value ? "true" : "false"; }

void Members::integer(const char* key, std::int64_t value) { ve_core::json::append_i64(open(key), value); }

ve_core::expected<void, RecordError> Members::finite(const char* key, double value) {
    // Tested before `open`, so a refused member leaves neither key nor comma behind.
    if (!std::isfinite(value)) return refuse(keyText(key), QStringLiteral("not a finite number"));
    ve_core::json::append_f64(open(key), value);
    return {};
}

void appendString(std::string& out, const QString& value) {
    // Held in a local because the view passed on points into its bytes.
    const QByteArray utf8 = value.toUtf8();
    ve_core::json::append_quoted(out, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace kestrova::assistant::records
