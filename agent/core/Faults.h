#pragma once
// Switches that make an agent misbehave on purpose, so that consoles can be tested against the
// faults they must survive. Lasting switches stay on until cleared; the others act once.

#include <QString>

#include <optional>

namespace ph::agent {

struct Faults {
    bool silent = false;   // send nothing at all (no hello, answers or samples); links stay open
    bool wrongKey = false; // `hello` carries an agent key that is not this agent's
    int slowMs = 0;        // every answer to a request leaves this many ms late
};

// One fault given as words: "silent", "wrong-key", "slow 2000", "not-json", "bad-limit",
// "close 4000 some reason", "restart", "clear". Parsed once for the CLI and the control socket.
struct FaultCommand {
    enum class Kind { Silent, WrongKey, Slow, NotJson, BadLimit, Close, Restart, Clear };
    Kind kind = Kind::Clear;
    int number = 0;  // slow: ms; close: code
    QString reason;  // close: reason
};

bool isSendableCloseCode(int code);

// Nothing and an error text when the words are not a fault.
std::optional<FaultCommand> parseFault(const QString &words, QString *error = nullptr);

} // namespace ph::agent
