#pragma once
// Readers disagree on an object that repeats a key (the first or the last wins), so
// a stored file that repeats one is refused before it is decoded.
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kestrova::assistant {

// The first key repeated within one object, or why the text is not JSON; nothing
// for a document without either.
std::optional<QString> duplicateKeyProblem(QByteArrayView json);

}  // namespace kestrova::assistant
