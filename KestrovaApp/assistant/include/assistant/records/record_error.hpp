#pragma once
// Why a stored assistant record could not be read or written: the field, as a
// path from the top of the file ("[2].messages[0].role"), and what is wrong with it.
#include <QString>

namespace kestrova::assistant {

struct RecordError {
    QString field;
    QString problem;

    // "<field>: <problem>", or the problem alone at the top of the file.
    QString message() const { return field.isEmpty() ? problem : field + QStringLiteral(": ") + problem; }

    // The same error seen from the enclosing value: `outer` goes in front.
    RecordError within(const QString& outer) const {
        if (field.isEmpty()) return {outer, problem};
        return {field.startsWith(QLatin1Char('[')) ? outer + field : outer + QLatin1Char('.') + field, problem};
    }

    friend bool operator==(const RecordError&, const RecordError&) = default;
};

}  // namespace kestrova::assistant
