/*
 * Writes dates and counts as text and makes repeated row keys distinct.
 */
#include "views/server/TabText.h"

#include <QDateTime>

namespace ph::views {

QString fullDateTime(int64_t t, const fleet::LocalTime &local)
{
    return local.locale.toString(QDateTime::fromMSecsSinceEpoch(t, local.zone), QLocale::LongFormat);
}

QString UniqueKeys::take(const QString &key)
{
    // operator[] starts an unseen key at 0, so its first take counts 1 and returns the key
    // unchanged.
    int &n = m_seen[key];
    ++n;
    return n == 1 ? key : key + QLatin1Char('#') + QString::number(n);
}

QString plural(int64_t n, const QString &word)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(word, n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace ph::views
