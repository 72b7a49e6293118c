#pragma once
// The state of a list of action controls, one per key (a service unit, a container): an action
// waiting for confirmation, a request sent and not yet answered (its running word), and the
// agent's refusal of the last one. Outcomes come from the server's recorded replies; a request
// whose link went down before its answer counts as lost, so coming back online never revives
// a running word.

#include "fleet/LiveServer.h"

#include <QHash>
#include <QString>

#include <optional>
#include <string>

namespace ph::views {

class ActionTracker {
public:
    // Asks for confirmation of `action` on `key` (replacing any other question on that key).
    void ask(const QString &key, std::string action);
    void cancel(const QString &key);
    // The action awaiting confirmation on `key`.
    std::optional<std::string> asking(const QString &key) const;

    // A request went out: it is pending, the question and any earlier refusal are cleared.
    void sent(const QString &key, std::string action, std::string requestId);
    // The pending action on `key`, while its answer is awaited.
    std::optional<std::string> running(const QString &key) const;
    // The agent's refusal of the last request on `key`, when nothing is pending.
    std::optional<QString> refusal(const QString &key) const;

    // Takes the outcomes recorded in `live` and drops pending requests once the server is not
    // online. True when anything changed.
    bool sync(const fleet::LiveServer &live);

    // Forgets everything (another server).
    void clear();

private:
    struct Pending {
        std::string action;
        std::string id;
    };
    QHash<QString, Pending> m_pending;
    QHash<QString, QString> m_refusals;
    QHash<QString, std::string> m_asking;
};

} // namespace ph::views
