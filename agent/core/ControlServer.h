#pragma once
// The agent's local control socket in its state folder (owner-only): `pulseharbor-agent pair`
// asks it for a pairing code, tests switch faults with it. One JSON object per line each way:
//   {"cmd":"pair","role":"admin"}     → {"ok":true,"address":...,"code":...,"role":...,"expires":...}
//   {"cmd":"fault","fault":"slow 2000"} → {"ok":true}
//   {"cmd":"status"}                  → {"ok":true,"agentKey":...,"address":...,"links":N,"devices":N}
//   {"cmd":"checkin","name":...,"everyMs":N,"event":"ping|start|finish","exitCode":N,"durationMs":N}
//                                     → {"ok":true}
//   {"cmd":"services","on":true}      → {"ok":true} when the source keeps service access itself
//                                       (a real host's polkit rule decides instead: a failure)
// Failures answer {"ok":false,"error":...}.

#include "protocol/Result.h"

#include <QJsonObject>
#include <QObject>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace ph::agent {

class Agent;

class ControlServer : public QObject {
    Q_OBJECT
public:
    ControlServer(Agent *agent, std::function<QString()> address, QObject *parent = nullptr);
    ~ControlServer() override;

    // Listens at `path`. Fails when another agent already answers there.
    Status listen(const QString &path);

    // Sends one command to the agent at `path` and waits for its answer (the CLI side).
    static Result<QJsonObject> ask(const QString &path, const QJsonObject &command, int timeoutMs = 5000);

private:
    QJsonObject answer(const QJsonObject &command);
    void onConnection();

    Agent *m_agent;
    std::function<QString()> m_address;
    QLocalServer *m_server;
};

} // namespace ph::agent
