#pragma once
// Small texts that several server-view tabs write the same way.

#include "fleet/Format.h"
#include "insights/Vocabulary.h"

#include <QHash>
#include <QString>

#include <cstdint>

namespace ph::views {

// Badge and text tones as QML passes them to Theme.tone(): the keys of the tone table.
namespace tone {
inline const QString neutral = insights::keyText(insights::Tone::Neutral);
inline const QString good = insights::keyText(insights::Tone::Good);
inline const QString warning = insights::keyText(insights::Tone::Warning);
inline const QString critical = insights::keyText(insights::Tone::Critical);
inline const QString info = insights::keyText(insights::Tone::Info);
inline const QString muted = insights::keyText(insights::Tone::Muted);
} // namespace tone

// The full local date and time, for tooltips ("Tuesday, 16 December 2026 01:05:00 CET").
QString fullDateTime(int64_t t, const fleet::LocalTime &local);

// Row keys made unique: an agent may report the same name twice, and a keyed model needs each key
// once. The second "nginx.service" becomes "nginx.service#2".
class UniqueKeys {
public:
    QString take(const QString &key);

private:
    QHash<QString, int> m_seen;
};

// "{n} {word}" with an "s" added unless n is 1: plural(3, "peer") is "3 peers".
QString plural(int64_t n, const QString &word);

} // namespace ph::views
