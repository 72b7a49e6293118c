#pragma once
// What every tab of the server view is given, and the base of every tab's view model.
//
// The frame makes a tab's view model when the tab is shown (and drops it when another tab is
// chosen), then calls update() with the same ServerInputs right away and again whenever the
// server's live value, its insights, the time range, the window's width class or the tick moved
// on. A tab works out every text, tone and number there and announces what changed; its QML file
// only binds to it. Through frame() a tab reaches the fleet (requests), the shared chart hover,
// change-tab and the local time zone.

#include "fleet/LiveServer.h"
#include "insights/Insight.h"
#include "insights/InsightMap.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <cstdint>

namespace ph::views {

class ServerViewModel;

struct ServerInputs {
    fleet::LiveServer live;            // the shown server; parts are shared, compare them by identity
    insights::SharedInsights insights; // never null (an empty list when there are none)
    QString range;                     // the frame's time range: "1h", "6h", "24h", "7d" or "30d"
    int64_t now = 0;                   // ms, the frame's clock at this update
    bool narrow = false;               // the window is 900 pixels wide or less
    bool compact = false;              // the window is 1240 pixels wide or less
};

class TabViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A tab's view model is made by the server view")

public:
    explicit TabViewModel(ServerViewModel *frame);

    // The frame's current inputs; see above for when it is called.
    virtual void update(const ServerInputs &inputs) = 0;

    ServerViewModel *frame() const { return m_frame; }

private:
    ServerViewModel *m_frame;
};

// The stand-in for a tab that is not built in this version: one plain line and nothing else.
class UnavailableTabViewModel final : public TabViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server view")
    Q_PROPERTY(QString text READ text CONSTANT)

public:
    UnavailableTabViewModel(ServerViewModel *frame, const QString &label);
    void update(const ServerInputs &) override {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

} // namespace ph::views
