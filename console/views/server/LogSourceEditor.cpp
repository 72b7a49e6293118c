/*
 * Holds the form of one log source and keeps a preview of it up to date. A setter stores a changed
 * field and calls formEdited, which restarts a debounce timer; when it fires, sendTest sends the
 * draft to the server's agent and remembers the request id. Replies come back through update,
 * which stores the newest server state, settles a pending save or removal and ends in redraw,
 * where the preview is rebuilt from scratch. Replies are matched by id, so m_testId and
 * m_pendingId decide which one counts.
 */
#include "views/server/LogSourceEditor.h"

#include "fleet/Fleet.h"
#include "fleet/Format.h"
#include "views/server/LogLines.h"
#include "views/server/LogText.h"
#include "views/server/ServerViewModel.h"

#include <QDateTime>
#include <QVariantMap>

namespace ph::views {

namespace {

constexpr qsizetype kFieldCap = 1000; // the wire's own limits on these texts are far below this

} // namespace

// The source's kind decides once whether the form can change: any kind but "user" makes the
// setters, save and remove refuse. Without a source the fields keep their defaults, with format
// "auto", and no test goes out until a path is set.
LogSourceEditor::LogSourceEditor(ServerViewModel *frame, std::optional<protocol::FileLogSource> source, QObject *parent)
    : QObject(parent), m_frame(frame), m_source(std::move(source))
{
    if (m_source) {
        m_readOnly = m_source->kind != "user";
        m_path = QString::fromStdString(m_source->path);
        m_name = QString::fromStdString(m_source->name);
        m_format = QString::fromStdString(m_source->format.empty() ? std::string("auto") : m_source->format);
        m_pattern = QString::fromStdString(m_source->pattern.value_or(std::string()));
        m_timeLayout = QString::fromStdString(m_source->timeLayout.value_or(std::string()));
        // Marks the stored name as chosen, so nameFromPath doesn't overwrite it when the path is
        // edited.
        m_nameTouched = true;
        // An existing source, read-only ones included, is tested once the same way.
        formEdited();
    }
}

LogSourceEditor::~LogSourceEditor() = default;

QString LogSourceEditor::title() const
{
    if (m_readOnly)
        return QString::fromStdString(m_source->name);
    return m_source ? QStringLiteral("Edit log source") : QStringLiteral("Add a log");
}

QString LogSourceEditor::intro() const
{
    if (m_source && m_source->kind == "config")
        return QStringLiteral("Set in agent.toml on the server; change it there.");
    if (m_source && m_source->kind == "auto")
        return QStringLiteral("Apps found these log files. Add your own source to name it or pick a format.");
    return QStringLiteral("A file, a folder (its .log files) or a glob for daily files. The agent reads it as the "
                          "pulseharbor user and never writes.");
}

QVariantMap LogSourceEditor::texts()
{
    return {{QStringLiteral("path"), QStringLiteral("Path")},
            {QStringLiteral("pathPlaceholder"), QStringLiteral("/var/www/shop/storage/logs/laravel-*.log")},
            {QStringLiteral("name"), QStringLiteral("Name")},
            {QStringLiteral("namePlaceholder"), QStringLiteral("shop")},
            {QStringLiteral("format"), QStringLiteral("Format")},
            {QStringLiteral("pattern"), QStringLiteral("Pattern")},
            {QStringLiteral("patternPlaceholder"),
             QStringLiteral("^(?P<time>\\S+ \\S+) \\[(?P<level>\\w+)\\] (?P<msg>.*)$")},
            {QStringLiteral("patternHelp"),
             QStringLiteral("A regular expression (RE2) with named groups: msg is required, time and level are "
                            "optional. Lines it doesn't match join the entry before, like stack traces.")},
            {QStringLiteral("timeLayout"), QStringLiteral("Time layout (optional)")},
            {QStringLiteral("timeLayoutPlaceholder"), QStringLiteral("2006-01-02 15:04:05")},
            {QStringLiteral("preview"), QStringLiteral("Preview")}};
}

// Cuts the path at its log folder and takes the last piece before it that has no star.
// "/var/www/shop/storage/logs/laravel-*.log" is cut at index 13, which leaves "/var/www/shop" and
// gives "shop". "/var/log/nginx/access.log" is cut at 0, so nothing is left and the name is empty.
// With no log folder the whole path counts: "/srv/app/out-*.txt" skips the starred piece and gives
// "app".
QString LogSourceEditor::nameFromPath(const QString &path)
{
    // The leftmost log folder ends the part that names the app.
    qsizetype cut = -1;
    for (const QString &marker : {QStringLiteral("/storage/logs"), QStringLiteral("/var/log"), QStringLiteral("/log"),
                                  QStringLiteral("/logs")}) {
        for (qsizetype at = path.indexOf(marker); at >= 0; at = path.indexOf(marker, at + 1)) {
            const qsizetype end = at + marker.size();
            // A marker counts only where its last folder name ends, so in "/logstash/logs" the
            // match at 0 is passed over and the one at 9 is used.
            if (end == path.size() || path.at(end) == QLatin1Char('/')) {
                if (cut < 0 || at < cut)
                    cut = at;
                break;
            }
        }
    }
    const QString head = cut >= 0 ? path.left(cut) : path;
    const QStringList pieces = head.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
        if (!it->contains(QLatin1Char('*')))
            return *it;
    return {};
}

void LogSourceEditor::setPath(const QString &path)
{
    // The text is compared after the cut to kFieldCap, so a value that changes nothing, such as
    // the form writing back what it just read, neither emits formChanged nor restarts the test
    // timer.
    if (m_readOnly || path.left(kFieldCap) == m_path)
        return;
    m_path = path.left(kFieldCap);
    // The name follows the path until setName takes a new text; from then on it stays as the user
    // left it, even when cleared.
    if (!m_nameTouched)
        m_name = nameFromPath(m_path);
    formEdited();
}

void LogSourceEditor::setName(const QString &name)
{
    if (m_readOnly || name.left(kFieldCap) == m_name)
        return;
    m_name = name.left(kFieldCap);
    m_nameTouched = true;
    formEdited();
}

void LogSourceEditor::setPattern(const QString &pattern)
{
    if (m_readOnly || pattern.left(kFieldCap) == m_pattern)
        return;
    m_pattern = pattern.left(kFieldCap);
    formEdited();
}

void LogSourceEditor::setTimeLayout(const QString &layout)
{
    if (m_readOnly || layout.left(kFieldCap) == m_timeLayout)
        return;
    m_timeLayout = layout.left(kFieldCap);
    formEdited();
}

QStringList LogSourceEditor::formatOptions() const
{
    QStringList out;
    if (m_formats.empty())
        return {QStringLiteral("Auto-detect")};
    for (const protocol::LogFormat &f : m_formats) {
        QString label = cleanLogText(f.label, 80);
        if (f.name == "auto" && !m_detected.isEmpty()) {
            QString detected = m_detected;
            for (const protocol::LogFormat &g : m_formats)
                if (QString::fromStdString(g.name) == m_detected)
                    detected = cleanLogText(g.label, 80);
            label = QStringLiteral("Auto-detect (%1)").arg(detected);
        }
        out << label;
    }
    return out;
}

// A format that isn't in the offered list shows as the first row, while m_format keeps its value
// and is still what draft sends.
int LogSourceEditor::formatIndex() const
{
    for (std::size_t i = 0; i < m_formats.size(); ++i)
        if (QString::fromStdString(m_formats[i].name) == m_format)
            return int(i);
    return 0;
}

void LogSourceEditor::setFormatIndex(int index)
{
    if (m_readOnly)
        return;
    const QString format = index >= 0 && std::size_t(index) < m_formats.size()
                               ? QString::fromStdString(m_formats[std::size_t(index)].name)
                               : QStringLiteral("auto");
    if (format == m_format)
        return;
    m_format = format;
    formEdited();
}

// The pattern and time layout go out whatever format is picked; an empty one stays unset instead
// of being sent as an empty text.
protocol::FileLogSourceSpec LogSourceEditor::draft() const
{
    protocol::FileLogSourceSpec s;
    s.name = m_name.trimmed().toStdString();
    s.path = m_path.toStdString();
    s.format = m_format.toStdString();
    if (!m_pattern.isEmpty())
        s.pattern = m_pattern.toStdString();
    if (!m_timeLayout.isEmpty())
        s.timeLayout = m_timeLayout.toStdString();
    return s;
}

bool LogSourceEditor::canSave() const
{
    // The name is judged trimmed, as draft sends it, while the path is taken as typed: "
    // /var/log/app.log" with its leading space is refused.
    return !m_readOnly && m_path.startsWith(QLatin1Char('/')) && !m_name.trimmed().isEmpty() &&
           (m_format != QLatin1String("custom") || !m_pattern.isEmpty());
}

QString LogSourceEditor::removeText() const
{
    return !m_pendingId.empty() && m_pendingRemoval ? QStringLiteral("Removing\u2026") : QStringLiteral("Remove");
}

QString LogSourceEditor::saveText() const
{
    if (!m_pendingId.empty() && !m_pendingRemoval)
        return QStringLiteral("Saving\u2026");
    return m_source ? QStringLiteral("Save") : QStringLiteral("Add log");
}

// A pending request blocks a save until update clears its id. Before the first update m_live is
// empty, so the button stays off.
bool LogSourceEditor::saveEnabled() const
{
    return canSave() && m_pendingId.empty() && m_live && m_live->state == fleet::ConnectionState::Online;
}

// Cancelling comes first, so the test of the older text is dropped even when the new path isn't
// absolute and no new test is started. The redraw still finds the last test's preview, which stays
// up until sendTest changes m_testId.
void LogSourceEditor::formEdited()
{
    Q_EMIT formChanged();
    m_debounce.cancel();
    if (m_path.startsWith(QLatin1Char('/')))
        m_debounce.restart(m_frame->timers(), [this] { sendTest(); });
    redraw();
}

void LogSourceEditor::sendTest()
{
    fleet::Fleet *fleet = m_frame->fleet();
    if (!fleet || !m_path.startsWith(QLatin1Char('/')))
        return;
    protocol::FileLogSourceSpec s = draft();
    // A test may run before a name is typed. The fallback goes into this copy only, so m_name
    // stays empty and canSave still refuses.
    if (s.name.empty())
        s.name = "preview";
    // The new id makes redraw pass over the preview of the test before, so the box says it is
    // reading until the matching reply is in.
    m_testId = fleet->testFileLog(m_frame->serverId(), s).id;
    redraw();
}

void LogSourceEditor::save()
{
    if (!saveEnabled())
        return;
    // A second save replaces the pending one: only the newest id is watched.
    fleet::Fleet *fleet = m_frame->fleet();
    if (!fleet)
        return;
    std::optional<std::string> sourceId;
    if (m_source)
        sourceId = m_source->id;
    m_pendingId = fleet->saveFileLog(m_frame->serverId(), draft(), sourceId).id;
    m_pendingRemoval = false;
    m_actionError.clear();
    redraw();
}

void LogSourceEditor::remove()
{
    if (!removeShown() || !m_live || m_live->state != fleet::ConnectionState::Online)
        return;
    fleet::Fleet *fleet = m_frame->fleet();
    if (!fleet)
        return;
    m_pendingId = fleet->removeFileLog(m_frame->serverId(), m_source->id).id;
    m_pendingRemoval = true;
    m_actionError.clear();
    redraw();
}

// Keeps a copy, because redraw and saveEnabled read the state again between updates. A format list
// once offered stays when a later update carries none; an editor that hasn't had one yet gets the
// single auto entry.
void LogSourceEditor::update(const fleet::LiveServer &live)
{
    m_live = live;
    const bool offered = live.fileLogs && !live.fileLogs->formats.empty();
    if (offered && live.fileLogs->formats != m_formats) {
        m_formats = live.fileLogs->formats;
        Q_EMIT formChanged();
    } else if (!offered && m_formats.empty()) {
        m_formats = {protocol::LogFormat{"auto", "Auto-detect"}};
    }
    if (!m_pendingId.empty()) {
        if (const fleet::RequestOutcome *o = fleet::findReply(live, m_pendingId)) {
            m_pendingId.clear();
            if (!o->error) {
                redraw();
                Q_EMIT finished();
                return;
            }
            m_actionError = cleanLogText(*o->error, 1000);
        }
    }
    redraw();
}

// The preview texts are cleared first, so a line that no longer applies can't linger. p stays null
// until the reply to the newest test is in; a preview with another id is ignored.
void LogSourceEditor::redraw()
{
    m_previewMessage.clear();
    m_previewError.clear();
    m_filesText.clear();
    m_unreadable.clear();
    m_formatNote.clear();
    m_emptyText.clear();
    m_entries.clear();
    const protocol::FileLogPreviewMessage *p = nullptr;
    if (m_live && m_live->filePreview && !m_testId.empty() && m_live->filePreview->id == m_testId)
        p = m_live->filePreview.get();
    const QString detected = p && p->format ? QString::fromStdString(*p->format) : QString();
    // Compared with the value of the last redraw, so that a server update which detects the same
    // format again doesn't emit formChanged from here.
    const bool detectedChanged = detected != m_detected;
    m_detected = detected;
    if (!p) {
        m_previewMessage = m_path.startsWith(QLatin1Char('/'))
                               ? QStringLiteral("Reading\u2026")
                               : QStringLiteral("Enter an absolute path to see what the agent would read.");
    } else {
        if (p->error)
            m_previewError = cleanLogText(*p->error, 2000);
        if (!p->files.empty()) {
            // The text calls the first file the newest, so it relies on the order in which the
            // list arrives. Size and age are left out when the file has no modification time.
            const protocol::FileLogFile &f = p->files.front();
            m_filesText =
                (p->files.size() == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(p->files.size())) +
                QStringLiteral(", newest ") + cleanLogText(f.path, 1000);
            if (f.modified > 0)
                m_filesText +=
                    QStringLiteral(" \u00b7 %1 \u00b7 written %2")
                        .arg(fleet::formatBytes(double(f.sizeBytes)), fleet::formatAgo(f.modified, m_frame->now()));
        }
        int unreadable = 0;
        QString firstError;
        for (const protocol::FileLogFile &f : p->files)
            if (f.error) {
                // Counts the failing files but keeps the first error: with two of three files
                // failing, the line reads "2 can't be read:" followed by the first one's text.
                if (unreadable++ == 0)
                    firstError = cleanLogText(*f.error, 1000);
            }
        if (unreadable > 0 && !p->error)
            m_unreadable = QStringLiteral("%1 can't be read: %2").arg(unreadable).arg(firstError);
        if (m_format == QLatin1String("auto") && !p->entries.empty() && !p->format)
            m_formatNote = QStringLiteral("Format not recognized, so each line is read as plain text with its level "
                                          "guessed. Pick a format, or write a custom pattern.");
        if (p->entries.empty() && !p->error && unreadable == 0)
            m_emptyText = QStringLiteral("The file is empty. New lines will show up in Logs.");
        for (const protocol::LogLine &l : p->entries) {
            // Picks the badge, with INF for whatever isn't err, warn or debug. It is a
            // string_view, so tone is made from its pointer and length, not from a terminated
            // string.
            const std::string_view level = normalLevel(l.level);
            m_entries << QVariantMap{
                {QStringLiteral("time"),
                 QDateTime::fromMSecsSinceEpoch(l.ts, m_frame->localTime().zone).toString(QStringLiteral("HH:mm:ss"))},
                {QStringLiteral("level"), level == "err"     ? QStringLiteral("ERR")
                                          : level == "warn"  ? QStringLiteral("WRN")
                                          : level == "debug" ? QStringLiteral("DBG")
                                                             : QStringLiteral("INF")},
                {QStringLiteral("tone"), QString::fromLatin1(level.data(), qsizetype(level.size()))},
                {QStringLiteral("text"), cleanLogText(l.message, 2000)},
                {QStringLiteral("error"), level == "err"}};
        }
    }
    if (detectedChanged)
        Q_EMIT formChanged();
    Q_EMIT changed();
}

} // namespace ph::views
