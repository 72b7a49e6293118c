#pragma once
// Waiting for the next binary frame on a relay link, with a time limit. Used for the agent's
// handshake answer and for its pairing answer. Text frames are ignored while waiting.

#include "protocol/Timers.h"

#include "protocol/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QWebSocket;

namespace ph::security {

inline constexpr int64_t kRelayWaitMs = 15'000;

// Failure texts of a wait.
QString relayNoAnswerText();             // the time limit passed
QString relayCloseText(int closeCode, const QString &reason); // the link closed

// Calls `done` once with the bytes of the next binary frame, or with a failure when the link
// closes or `limitMs` passes first. Before `done` runs, the wait's listeners and timer are gone,
// so `done` may install its own frame handler and will see the very next frame. If `link` is
// destroyed first, `done` is never called.
void waitForRelayFrame(QWebSocket *link, Timers &timers, int64_t limitMs, std::function<void(Result<QByteArray>)> done);

} // namespace ph::security
