/*
 * Splits the embedded text into a sorted, duplicate-free list, which lookups binary-search and
 * codes draw from by random index.
 */
#include "WordList.h"

#include <QRandomGenerator>

#include <algorithm>

namespace ph::agent {

extern const char kWordListText[]; // generated from agent/words.txt

const WordList &WordList::builtIn()
{
    static const WordList list(QString::fromLatin1(kWordListText).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    return list;
}

WordList::WordList(QStringList words) : m_words(std::move(words))
{
    std::sort(m_words.begin(), m_words.end());
    // std::unique drops only neighbouring repeats, hence the sort first; a repeated word would be
    // drawn more often.
    m_words.erase(std::unique(m_words.begin(), m_words.end()), m_words.end());
}

bool WordList::contains(const QString &word) const
{
    return std::binary_search(m_words.cbegin(), m_words.cend(), word);
}

QString WordList::makeCode(const std::function<quint32(quint32)> &randomBelow, int count) const
{
    QStringList picked;
    // Draws are independent, so a word can repeat within a code; six draws from 2,048 words give
    // 66 bits. The list must not be empty.
    for (int i = 0; i < count; ++i)
        picked << m_words.at(qsizetype(randomBelow(quint32(m_words.size()))));
    return picked.join(QLatin1Char('-'));
}

QString WordList::makeCode() const
{
    // QRandomGenerator::system() reads the operating system's secure source; bounded() has no bias.
    return makeCode([](quint32 n) { return QRandomGenerator::system()->bounded(n); });
}

} // namespace ph::agent
