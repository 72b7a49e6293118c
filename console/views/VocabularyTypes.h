#pragma once
// The vocabulary's enums (Lens, Severity, ServerStatus, Tone) as QML sees them: under the name
// `Vocabulary`, always scoped, e.g. Vocabulary.Lens.Net or Theme.tone(Vocabulary.Tone.Critical).
// QML reads the enums C++ reads, never a copy of its own.

#include "insights/Vocabulary.h"

#include <QQmlEngine>

namespace ph::views::vocabulary_qml {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(ph::insights)
QML_NAMED_ELEMENT(Vocabulary)
} // namespace ph::views::vocabulary_qml
