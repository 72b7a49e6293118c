#pragma once
// The add-server dialog, decided: the connection mode and the install command it suggests, the
// address, group and code fields, and the submit steps (an invite link pasted into the address
// hands over to the join dialog; a bad address or a code that is not six words is refused before
// any network access; then the pairing exchange, and on success the server is stored and
// connected). Closing the dialog while busy does not cancel the exchange: the model stays alive
// until it ends, and a success still reports the new server.

#include "views/ConsoleSettings.h"
#include "views/PairingServices.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

namespace ph::views {

class AddServerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Dialogs are made by the console root")

    // "tailscale", "tls" or "relay".
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    // The three choices in order: {id, label, text}.
    Q_PROPERTY(QVariantList modes READ modes CONSTANT)
    // "curl -fsSL … | sudo sh -s -- --mode {mode}" with the mode's extra flags.
    Q_PROPERTY(QString installCommand READ installCommand NOTIFY modeChanged)
    // The address field's hint, which is all the mode changes besides the command.
    Q_PROPERTY(QString addressHint READ addressHint NOTIFY modeChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY fieldsChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY fieldsChanged)
    Q_PROPERTY(QString group READ group WRITE setGroup NOTIFY fieldsChanged)
    // The fleet's distinct group names in fleet order, offered as suggestions.
    Q_PROPERTY(QStringList groups READ groups CONSTANT)
    Q_PROPERTY(bool busy READ isBusy NOTIFY stateChanged)
    // The error line; empty for none.
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    // "Pair server", or "Exchanging keys…" while busy.
    Q_PROPERTY(QString pairText READ pairText NOTIFY stateChanged)
    // Opened from a pairing link: the dialog submits once by itself when shown.
    Q_PROPERTY(bool fromLink READ isFromLink CONSTANT)
    // Fixed texts (heading, intro, labels, hints, buttons).
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    struct Link {
        QString address;
        QString code;
        QString group; // empty: none
    };

    AddServerModel(PairingServices services, ConsoleSettings settings, QStringList groups, std::optional<Link> link,
                   QObject *parent = nullptr);

    QString mode() const { return m_mode; }
    void setMode(const QString &mode);
    static QVariantList modes();
    QString installCommand() const;
    static QString installCommandFor(const QString &mode, const ConsoleSettings &settings);
    QString addressHint() const;
    QString address() const { return m_address; }
    void setAddress(const QString &text);
    QString code() const { return m_code; }
    void setCode(const QString &text);
    QString group() const { return m_group; }
    void setGroup(const QString &text);
    QStringList groups() const { return m_groups; }
    bool isBusy() const { return m_busy; }
    QString error() const { return m_error; }
    QString pairText() const;
    bool isFromLink() const { return m_fromLink; }
    static QVariantMap texts();

    // The "Pair server" button or Enter in any field.
    Q_INVOKABLE void submit();
    // The dialog is on screen: one submit when it was opened with a pairing link.
    Q_INVOKABLE void shown();
    // Suggestions for the group field: the existing groups that contain the typed text.
    Q_INVOKABLE QStringList groupSuggestions(const QString &typed) const;

    static QString badAddressText();
    static QString badCodeText();
    static QString otherFailureText();
    // The invite fragment in `text` ("#/invite?d=" and one or more non-space characters), or empty.
    static QString inviteFragmentIn(const QString &text);

Q_SIGNALS:
    void modeChanged();
    void fieldsChanged();
    void stateChanged();
    // The address held an invite link: the root opens the join dialog with this fragment.
    void inviteLinkPasted(const QString &fragment);
    // Paired, stored and connected.
    void succeeded(const QString &serverId);

private:
    void fail(const QString &message);

    PairingServices m_services;
    ConsoleSettings m_settings;
    QStringList m_groups;
    QString m_mode;
    QString m_address;
    QString m_code;
    QString m_group;
    bool m_busy = false;
    QString m_error;
    bool m_fromLink = false;
    bool m_autoSubmitted = false;
};

} // namespace ph::views
