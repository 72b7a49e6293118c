#pragma once
// The console's place, kept as the location fragment so that a reload (or a link given on the
// command line) returns to the same view.

#include <QString>
#include <QStringList>

#include <optional>

namespace ph::views {

struct Route {
    enum class View { Fleet, Server };
    View view = View::Fleet;
    QString id;  // server view: the saved server's id (decoded)
    QString tab; // server view: as written in the fragment; may be empty or unknown

    bool isServer() const { return view == View::Server; }
    // The tab the server view shows: the route's tab when it is a known tab id, else "overview".
    QString shownTab() const;

    static Route fleet() { return {}; }
    static Route server(QString id, QString tab = {});

    bool operator==(const Route &) const = default;
};

// The server view's tab ids, in the order the view lists them.
const QStringList &serverTabs();
bool isKnownTab(const QString &tab);

// Reads a fragment ("#/s/{id}/{tab}…" or anything else for the fleet). The id is percent-decoded;
// the tab is one or more lower-case letters right after the id and may be absent.
Route parseRoute(const QString &fragment);
// "#/" for the fleet, "#/s/{id}/{tab}" with the id percent-encoded as a URI component. An empty
// tab is written as "overview".
QString routeFragment(const Route &route);

// The fragment part of a start argument: the text from its first '#', "#" + the text when it
// starts with "/", else empty (the fleet).
QString fragmentOf(const QString &startArgument);

// A pairing link ("#/pair?address=…&code=…&group=…") that opens the add-server dialog.
struct PairingLink {
    QString address; // trimmed, never empty
    QString code;    // trimmed, never empty
    QString group;   // trimmed; empty means none
    bool operator==(const PairingLink &) const = default;
};

// What a fragment asks the console to open. An invite or pairing fragment is always consumed
// (the location becomes "#/"), even when it opens nothing.
struct LinkRequest {
    enum class Kind { None, Invite, Pairing };
    Kind kind = Kind::None;
    bool consumed = false;                // the fragment was an invite or pairing form
    std::optional<QString> inviteData;    // Invite: the `d` value (may be empty text)
    std::optional<PairingLink> pairing;   // Pairing: set only when address and code are present
};

// Invite form first, then pairing form. Query values use URL query decoding ('+' is a space).
LinkRequest parseLinkFragment(const QString &fragment);

} // namespace ph::views
