#pragma once
// The dialog in which a user adds, changes, tests and removes a file log source. The agent reads
// and parses; the editor sends the form as the user types (450 ms after the last change, on the
// injected timers), shows what the agent would read, and saves or removes with the outcome shown
// in place. Sources the agent found itself or that its configuration names are read-only.

#include "fleet/LiveServer.h"
#include "protocol/Timers.h"
#include "views/server/Debounce.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

namespace ph::views {

class ServerViewModel;

class LogSourceEditor final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the logs tab")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString intro READ intro CONSTANT)
    Q_PROPERTY(bool readOnly READ isReadOnly CONSTANT)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY formChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern NOTIFY formChanged)
    Q_PROPERTY(QString timeLayout READ timeLayout WRITE setTimeLayout NOTIFY formChanged)
    // The offered formats by label ("Auto-detect ({detected})" when the preview names one).
    Q_PROPERTY(QStringList formatOptions READ formatOptions NOTIFY changed)
    Q_PROPERTY(int formatIndex READ formatIndex WRITE setFormatIndex NOTIFY formChanged)
    // The format "custom": the pattern and time layout fields show.
    Q_PROPERTY(bool customShown READ customShown NOTIFY formChanged)
    // The preview box: a waiting or asking line, the agent's error (a warning), the files line,
    // the unreadable-files line, the unrecognised-format note, the empty-file note, the entries
    // [{time, level, tone, text, error}].
    Q_PROPERTY(QString previewMessage READ previewMessage NOTIFY changed)
    Q_PROPERTY(QString previewError READ previewError NOTIFY changed)
    Q_PROPERTY(QString filesText READ filesText NOTIFY changed)
    Q_PROPERTY(QString unreadableText READ unreadableText NOTIFY changed)
    Q_PROPERTY(QString formatNote READ formatNote NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    // Buttons and the outcome of a save or removal.
    Q_PROPERTY(bool removeShown READ removeShown CONSTANT)
    Q_PROPERTY(QString removeText READ removeText NOTIFY changed)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)
    Q_PROPERTY(QString saveText READ saveText NOTIFY changed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
    Q_PROPERTY(QString actionError READ actionError NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    static constexpr int64_t kPreviewDebounceMs = 450;

    // `source` is the one being edited, or none for a new source.
    LogSourceEditor(ServerViewModel *frame, std::optional<protocol::FileLogSource> source, QObject *parent = nullptr);
    ~LogSourceEditor() override;

    QString title() const;
    QString intro() const;
    bool isReadOnly() const { return m_readOnly; }
    QString path() const { return m_path; }
    void setPath(const QString &path);
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString pattern() const { return m_pattern; }
    void setPattern(const QString &pattern);
    QString timeLayout() const { return m_timeLayout; }
    void setTimeLayout(const QString &layout);
    QStringList formatOptions() const;
    int formatIndex() const;
    void setFormatIndex(int index);
    QString format() const { return m_format; }
    bool customShown() const { return m_format == QLatin1String("custom"); }
    QString previewMessage() const { return m_previewMessage; }
    QString previewError() const { return m_previewError; }
    QString filesText() const { return m_filesText; }
    QString unreadableText() const { return m_unreadable; }
    QString formatNote() const { return m_formatNote; }
    QString emptyText() const { return m_emptyText; }
    QVariantList entries() const { return m_entries; }
    bool removeShown() const { return !m_readOnly && m_source.has_value(); }
    QString removeText() const;
    QString cancelText() const { return m_readOnly ? QStringLiteral("Close") : QStringLiteral("Cancel"); }
    QString saveText() const;
    bool saveEnabled() const;
    QString actionError() const { return m_actionError; }
    static QVariantMap texts();

    // The form as it would be sent (name trimmed; empty pattern and layout left out).
    protocol::FileLogSourceSpec draft() const;
    bool canSave() const;
    std::string testId() const { return m_testId; }
    std::string pendingId() const { return m_pendingId; }

    Q_INVOKABLE void save();
    Q_INVOKABLE void remove();
    // The server's newest value: outcomes, the preview, the offered formats.
    void update(const fleet::LiveServer &live);

    // The name a path suggests (empty when none): the last plain piece before a log folder.
    static QString nameFromPath(const QString &path);

Q_SIGNALS:
    void formChanged();
    void changed();
    // The save or removal went through: the owner closes the editor.
    void finished();

private:
    void formEdited();
    void sendTest();
    void redraw();

    ServerViewModel *m_frame;
    std::optional<protocol::FileLogSource> m_source;
    bool m_readOnly = false;
    QString m_path, m_name, m_format = QStringLiteral("auto"), m_pattern, m_timeLayout;
    bool m_nameTouched = false;
    std::string m_testId;
    std::string m_pendingId;
    bool m_pendingRemoval = false;
    QString m_actionError;
    Debounce m_debounce{kPreviewDebounceMs};
    std::optional<fleet::LiveServer> m_live;
    std::vector<protocol::LogFormat> m_formats;
    QString m_previewMessage, m_previewError, m_filesText, m_unreadable, m_formatNote, m_emptyText;
    QVariantList m_entries;
    QString m_detected;
};

} // namespace ph::views
