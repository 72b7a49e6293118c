#include "RequestIds.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>

namespace ph::protocol {

std::string toBase36(uint64_t value)
{
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    do {
        out += digits[value % 36];
        value /= 36;
    } while (value);
    std::reverse(out.begin(), out.end());
    return out;
}

RequestIds::RequestIds(Clock clock, Random random)
    : m_clock(std::move(clock))
    , m_random(std::move(random))
{
}

RequestIds::RequestIds()
    : RequestIds([] { return QDateTime::currentMSecsSinceEpoch(); },
                 [] { return QRandomGenerator::global()->generate(); })
{
}

std::string RequestIds::next(char prefix)
{
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const int64_t ms = m_clock();
    if (ms != m_lastMs) {
        m_lastMs = ms;
        m_issuedThisMs.clear();
    }
    const std::string head = prefix + toBase36(uint64_t(std::max<int64_t>(ms, 0)));
    // Two ids in one millisecond share their head; draw again on the rare clash.
    for (int attempt = 0;; ++attempt) {
        std::string id = head;
        for (int i = 0; i < 4; ++i)
            id += digits[m_random() % 36];
        // A random source that keeps repeating itself must not stall the link: fall back to a
        // sequence number, which still keeps the id unique and under 64 characters.
        if (attempt >= 16)
            id += toBase36(m_issuedThisMs.size());
        if (m_issuedThisMs.insert(id).second)
            return id;
    }
}

std::string RequestIds::forRange(std::string_view range)
{
    return std::string(range) + '-' + std::to_string(m_clock());
}

} // namespace ph::protocol
