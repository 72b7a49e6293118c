#pragma once

#include <QtGlobal>

namespace ph::agent {

// For programs that hold thousands of sockets, each write notifier switched on and off per frame:
// the GLib event dispatcher finds a notifier by walking a list, Qt's own dispatcher by hashing.
// Call before the application object is made; an explicit QT_NO_GLIB in the environment wins.
inline void preferQtEventDispatcher()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

} // namespace ph::agent
