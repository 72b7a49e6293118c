#pragma once
// The shipped list of short words that pairing codes are made of, and the code rules shared with
// the console: six words joined by hyphens, compared after normalisation.

#include <QString>
#include <QStringList>

#include <functional>

namespace ph::agent {

class WordList {
public:
    // The list built into the program (agent/words.txt): 2,048 distinct four-letter words.
    static const WordList &builtIn();

    explicit WordList(QStringList words);

    qsizetype size() const { return m_words.size(); }
    const QStringList &words() const { return m_words; }
    bool contains(const QString &word) const;

    // Six words drawn uniformly with `randomBelow` (returns a value in [0, n)), joined by '-'.
    QString makeCode(const std::function<quint32(quint32)> &randomBelow, int count = 6) const;
    // A code drawn from the system's secure random source.
    QString makeCode() const;

private:
    QStringList m_words;
};

} // namespace ph::agent
