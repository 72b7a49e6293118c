#pragma once
// The only way from the console to the native shell. The console gets a bridge only when it runs
// inside the shell (shell mode); without one (tests, page mode) it behaves as a page does: no
// desktop notifications and no self-update. Every operation is asynchronous: completions arrive
// later on the same event loop, never inside the call.

#include "protocol/Result.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace ph::platform {

struct UpdateOffer {
    QString version;
    QString notes; // may be empty
    QString date;  // release date as the feed gives it
};

struct UpdateEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<int64_t> contentLength; // Started: total bytes, when known
    int64_t chunkLength = 0;              // Progress: bytes of this piece
};

class ShellBridge {
public:
    virtual ~ShellBridge() = default;

    // The shell's version text ("0.2.0").
    virtual QString version() const = 0;

    // Nothing when no newer version is offered; a failure carries its message.
    virtual void checkForUpdate(std::function<void(Result<std::optional<UpdateOffer>>)> done) = 0;
    // Events arrive Started, Progress…, Finished; done resolves once the new version is in place.
    virtual void downloadAndInstall(const UpdateOffer &offer,
                                    std::function<void(const UpdateEvent &)> onEvent,
                                    std::function<void(Status)> done) = 0;
    // Ends the process and starts the installed version; does not return.
    virtual void restart() = 0;

    // Runs handler on every shell event of that name ("check-updates"); call the returned
    // function to stop listening.
    using StopListening = std::function<void()>;
    virtual StopListening listen(const QString &event, std::function<void()> handler) = 0;

    // Whether notifications are granted now.
    virtual void isNotificationPermissionGranted(std::function<void(bool)> done) = 0;
    // Asks the system; the answer is "granted", "denied" or "default".
    virtual void requestNotificationPermission(std::function<void(QString)> done) = 0;
    virtual void notify(const QString &title, const QString &body) = 0;

    // Opens an outside address with the user's default application when its scheme is http,
    // https or mailto; every other address is ignored. Links in the console go through here so
    // they never reach the system unchecked. A bridge that cannot open links ignores them all.
    virtual void openExternal(const QString &address) { (void)address; }

    // Used by the window's drag areas.
    virtual void startDragging() = 0;
    virtual void toggleMaximise() = 0;
};

} // namespace ph::platform
