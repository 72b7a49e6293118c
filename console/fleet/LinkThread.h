#pragma once
// A thread for the fleet's links: their sockets, handshakes and decoding run there on an epoll
// loop (EpollEventDispatcher), so the window's thread neither polls thousands of sockets on every
// pass nor parses their frames. What the links report comes back to the owner's thread in
// batches: one wake-up for everything that arrived between two of its passes.
//
// The links thread has its own timers (on the owner's clock) and its own decoder; whatever runs
// there uses those, never the owner's.

#include "protocol/Clock.h"

#include <QByteArrayView>
#include <QObject>
#include <QStringView>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ph {
class Timers;
class QtTimers;
} // namespace ph
namespace ph::protocol {
class MessageDecoder;
}

namespace ph::fleet {

class LinkThread final : public QObject {
public:
    // The shortest time between two hand-overs to the owner; what arrives in between waits at
    // most this long (the fleet's frame-to-publish budget is 20 ms). It bounds the owner's
    // wake-ups (500 a second at most) rather than gathering a second's frames: frames come in
    // bursts, and the first of a burst goes over at once, so everything after it waits the
    // whole gap (with 8 ms, that wait was most of the median latency).
    static constexpr int kHandOverGapMs = 2;
    // Frames from this size up (history and uptime answers, tens of kB) are bulk: the owner
    // takes them a slice at a time, at most kBulkSliceBytes a pass, so that a burst of them
    // (every server's answers after the fleet comes up) does not hold up the small, frequent
    // frames of every other link. A link's later reports wait behind its own bulk, so each
    // link's order holds.
    static constexpr size_t kBulkFrameBytes = 16 * 1024;
    static constexpr size_t kBulkSliceBytes = 256 * 1024;

    // The longest the owner's thread works through one hand-over before it gives its event loop
    // a turn (and so the fleet a publish); the rest follows in the next pass, in order. A second
    // in which every server also sends its longer reports (processes, storage, services, ...)
    // makes hand-overs of 10 ms and more: in one piece, the first of their messages waited for
    // the last to be applied, and the window's thread could not draw meanwhile.
    static constexpr std::chrono::microseconds kPassBudget{1000};

    // Starts the thread. `parent` (and so the owner's thread) is where toOwner() work runs.
    // `handOverGap` is kHandOverGapMs but for tests that want every report handed over at once;
    // `passBudget` is kPassBudget but for tests (zero: one report a pass).
    explicit LinkThread(Clock clock, QObject *parent = nullptr,
                        std::chrono::milliseconds handOverGap = std::chrono::milliseconds(kHandOverGapMs),
                        std::chrono::microseconds passBudget = kPassBudget);
    // Runs `finish` there (to stop and delete what lives there), then ends the thread.
    ~LinkThread() override;
    void setFinish(std::function<void()> finish) { m_finish = std::move(finish); }

    QThread *thread() { return &m_thread; }
    Timers *timers() const;
    protocol::MessageDecoder *decoder() const { return m_decoder.get(); }

    // Runs `work` on the links thread and returns when it is done.
    void runThere(const std::function<void()> &work);
    // Queues `work` for the owner's thread, in order with everything `link` queued before it
    // (link 0: with everything queued before it that is not another link's bulk, held back).
    void toOwner(uint64_t link, std::function<void()> work);
    // Queues a frame's text for the frame sink on the owner's thread, in the same order. The text
    // is copied (as UTF-8) into the batch's one buffer: a frame costs no allocation on either
    // thread, where a buffer made here and freed there kept the allocator sorting its bins.
    void frameToOwner(uint64_t link, const void *socket, QStringView text);
    void frameToOwner(uint64_t link, const void *socket, QByteArrayView utf8);
    // Called on the owner's thread for each frame, with the link and socket it was queued with.
    using FrameSink = std::function<void(uint64_t link, const void *socket, std::string_view json)>;
    void setFrameSink(FrameSink sink) { m_sink = std::move(sink); }

private:
    void drain();     // the next pass's share of the hand-over, the one before it first
    void drainBulk(); // one slice of the bulk, then another pass if some is left
    void postDrain(); // with m_mutex held

    QThread m_thread;
    QObject *m_host = nullptr; // lives on the links thread; what runThere() runs against
    std::unique_ptr<QtTimers> m_timers;
    std::unique_ptr<protocol::MessageDecoder> m_decoder;
    std::function<void()> m_finish;
    FrameSink m_sink;
    // One hand-over: frames (an offset into `text`) and other work, in arrival order. Two of
    // them take turns, so their buffers are reused rather than made for every hand-over.
    struct Entry {
        uint64_t link = 0;
        const void *socket = nullptr;
        size_t offset = 0;
        size_t size = 0;
        size_t work = SIZE_MAX; // an index into `works` when this entry is not a frame
    };
    struct Batch {
        std::vector<Entry> entries;
        std::vector<std::function<void()>> works;
        std::string text;
        bool empty() const { return entries.empty(); }
        void clear()
        {
            entries.clear();
            works.clear();
            text.clear();
        }
    };
    void queued(); // with m_mutex held, after an entry was added
    std::mutex m_mutex;
    Batch m_filling;                                   // guarded by m_mutex
    Batch m_draining;                                  // the owner's thread's, until worked through
    size_t m_next = 0;                                 // the first entry of m_draining not yet handled
    bool m_resumePosted = false;                       // the owner's: the rest of m_draining is queued
    bool m_drainPosted = false;                        // guarded by m_mutex
    bool m_drainTimed = false;                         // guarded by m_mutex: waiting for the gap
    std::chrono::steady_clock::time_point m_lastDrain; // guarded by m_mutex
    const std::chrono::milliseconds m_gap;
    const std::chrono::microseconds m_budget;
    QTimer *m_gapTimer = nullptr;                      // on the links thread
    // The owner's thread's: bulk frames not yet handed to the sink, and what their links
    // reported after them, in order; and how many of these each link has waiting.
    struct Deferred {
        uint64_t link = 0;
        const void *socket = nullptr;
        std::string text;
        std::function<void()> work; // set when this is not a frame
    };
    std::deque<Deferred> m_bulk;
    std::unordered_map<uint64_t, size_t> m_bulkLinks;
    bool m_bulkPosted = false;
};

} // namespace ph::fleet
