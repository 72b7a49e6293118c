/*
 * Carries reports from a links thread to the owner's thread in batches. Reports gather in one
 * batch under a mutex, and a queued call, sent at once or when a gap timer fires, makes the owner
 * swap that batch for its emptied one and work through it without the lock. Large frames, and
 * whatever their links report after them, move to a second queue that is served in slices. Both
 * queues yield to the event loop by posting themselves again, and flags keep those posts from
 * piling up.
 */
#include "fleet/LinkThread.h"

#include "fleet/EpollEventDispatcher.h"
#include "protocol/MessageDecoder.h"
#include "protocol/Timers.h"

#include <QStringEncoder>

namespace ph::fleet {

namespace {
constexpr size_t kKeptBufferBytes = 4 * 1024 * 1024;
}

LinkThread::LinkThread(Clock clock, QObject *parent, std::chrono::milliseconds handOverGap,
                       std::chrono::microseconds passBudget)
    : QObject(parent), m_gap(handOverGap), m_budget(passBudget)
{
    m_thread.setObjectName(QStringLiteral("links"));
    // A dispatcher can only be set before the thread starts; with none given, Qt makes its default
    // one.
    if (QAbstractEventDispatcher *dispatcher = makeLinkDispatcher())
        m_thread.setEventDispatcher(dispatcher);
    m_thread.start();
    m_host = new QObject;
    m_host->moveToThread(&m_thread);
    // Made there, so that their timers and parser belong to that thread.
    runThere([this, clock = std::move(clock)] {
        m_timers = std::make_unique<QtTimers>(clock);
        m_decoder = std::make_unique<protocol::MessageDecoder>();
        m_gapTimer = new QTimer(m_host);
        m_gapTimer->setSingleShot(true);
        m_gapTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_gapTimer, &QTimer::timeout, m_host, [this] {
            std::lock_guard lock(m_mutex);
            m_drainTimed = false;
            if (!m_filling.empty() && !m_drainPosted)
                postDrain();
        });
    });
}

LinkThread::~LinkThread()
{
    // This needs the thread's event loop, so it comes before quit(). The finish step goes first,
    // while the timers and decoder still exist.
    runThere([this] {
        if (m_finish)
            m_finish();
        m_timers.reset();
        m_decoder.reset();
        delete m_gapTimer;
        m_gapTimer = nullptr;
    });
    m_thread.quit();
    m_thread.wait(); // deferred deletes left there (retired sockets) run as the thread ends
    delete m_host;
}

Timers *LinkThread::timers() const { return m_timers.get(); }

void LinkThread::runThere(const std::function<void()> &work)
{
    // Blocks until the links thread has run the work, so a call from that thread itself would
    // deadlock.
    QMetaObject::invokeMethod(m_host, work, Qt::BlockingQueuedConnection);
}

void LinkThread::toOwner(uint64_t link, std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    // The index is read before the push below, so it names the slot that push fills.
    m_filling.entries.push_back({link, nullptr, 0, 0, m_filling.works.size()});
    m_filling.works.push_back(std::move(work));
    queued();
}

void LinkThread::frameToOwner(uint64_t link, const void *socket, QStringView text)
{
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    std::lock_guard lock(m_mutex);
    std::string &buffer = m_filling.text;
    const size_t at = buffer.size();
    // requiredSpace() is an upper bound; the second resize cuts the buffer back to the bytes
    // written. Entries keep offsets, not pointers, because growth can move the buffer.
    buffer.resize(at + size_t(toUtf8.requiredSpace(text.size())));
    char *end = toUtf8.appendToBuffer(buffer.data() + at, text);
    buffer.resize(size_t(end - buffer.data()));
    m_filling.entries.push_back({link, socket, at, buffer.size() - at, SIZE_MAX});
    queued();
}

void LinkThread::frameToOwner(uint64_t link, const void *socket, QByteArrayView utf8)
{
    std::lock_guard lock(m_mutex);
    const size_t at = m_filling.text.size();
    m_filling.text.append(utf8.data(), size_t(utf8.size()));
    m_filling.entries.push_back({link, socket, at, size_t(utf8.size()), SIZE_MAX});
    queued();
}

void LinkThread::queued()
{
    // A drain already posted or timed will pick up this entry too.
    if (m_drainPosted || m_drainTimed)
        return;
    const auto since = std::chrono::steady_clock::now() - m_lastDrain;
    if (since >= m_gap) {
        postDrain();
        return;
    }
    // Entries are queued on the links thread, where the gap timer lives.
    m_drainTimed = true;
    // Rounded up so that the timer does not fire inside the gap: with a 2 ms gap and 0.5 ms gone,
    // the remaining 1.5 ms becomes 2.
    m_gapTimer->start(int(std::chrono::ceil<std::chrono::milliseconds>(m_gap - since).count()));
}

void LinkThread::postDrain()
{
    m_drainPosted = true;
    QMetaObject::invokeMethod(this, &LinkThread::drain, Qt::QueuedConnection);
}

void LinkThread::drain()
{
    {
        std::lock_guard lock(m_mutex);
        m_drainPosted = false;
        // Swap only once the previous batch is used up; otherwise this pass goes on with its
        // remainder, which keeps the order.
        if (m_next == m_draining.entries.size()) {
            std::swap(m_filling, m_draining);
            m_next = 0;
            m_lastDrain = std::chrono::steady_clock::now();
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + m_budget;
    while (m_next < m_draining.entries.size()) {
        Entry &e = m_draining.entries[m_next++];
        const bool isFrame = e.work == SIZE_MAX;
        // A frame of 16384 bytes is deferred, one of 16383 only if its link already has something
        // waiting. Link 0 is never deferred.
        if (e.link != 0 && ((isFrame && e.size >= kBulkFrameBytes) || m_bulkLinks.contains(e.link))) {
            ++m_bulkLinks[e.link];
            Deferred &d = m_bulk.emplace_back();
            d.link = e.link;
            d.socket = e.socket;
            if (isFrame)
                d.text.assign(m_draining.text, e.offset, e.size);
            else
                d.work = std::move(m_draining.works[e.work]);
        } else if (!isFrame) {
            m_draining.works[e.work]();
        } else if (m_sink) {
            m_sink(e.link, e.socket, std::string_view(m_draining.text).substr(e.offset, e.size));
        }
        // Checked after an entry is handled, so even a zero budget makes progress by one entry a
        // pass.
        if (m_next < m_draining.entries.size() && std::chrono::steady_clock::now() >= deadline) {
            // The rest waits one turn of the event loop, behind whatever queued meanwhile.
            if (!m_resumePosted) {
                m_resumePosted = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        m_resumePosted = false;
                        drain();
                    },
                    Qt::QueuedConnection);
            }
            return;
        }
    }
    // Clearing keeps the capacity, which the next swap hands back to the filling side.
    m_draining.clear();
    m_next = 0;
    // A burst (every server's first answers) can grow a buffer to tens of MB; keep what a
    // steady second needs, not that.
    if (m_draining.text.capacity() > kKeptBufferBytes)
        std::string().swap(m_draining.text);
    {
        // What queued while the last of this hand-over was worked through found a drain still
        // posted (or the one this pass clears), and so asked for none.
        std::lock_guard lock(m_mutex);
        // When the gap timer is running, its timeout posts the drain instead.
        if (!m_filling.empty() && !m_drainPosted && !m_drainTimed)
            postDrain();
    }
    drainBulk();
}

void LinkThread::drainBulk()
{
    size_t bytes = 0;
    // The size is tested before each item, so the last one may overshoot: after 255 KiB, a 40 KiB
    // frame still goes, making 295. Work that is not a frame counts as zero bytes.
    while (!m_bulk.empty() && bytes < kBulkSliceBytes) {
        Deferred d = std::move(m_bulk.front());
        m_bulk.pop_front();
        // At zero the link leaves the map, and its next small reports go straight through again.
        if (const auto it = m_bulkLinks.find(d.link); it != m_bulkLinks.end() && --it->second == 0)
            m_bulkLinks.erase(it);
        bytes += d.text.size();
        if (d.work)
            d.work();
        else if (m_sink)
            m_sink(d.link, d.socket, d.text);
    }
    // The next slice waits its turn behind what is already queued here, a hand-over among it.
    if (!m_bulk.empty() && !m_bulkPosted) {
        m_bulkPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_bulkPosted = false;
                drainBulk();
            },
            Qt::QueuedConnection);
    }
}

} // namespace ph::fleet
