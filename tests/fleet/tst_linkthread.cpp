// What the links thread hands to its owner: each link's reports in order, a burst of large
// frames taken a slice at a time, so that other links' frames do not wait behind all of it, and
// a long hand-over worked through a pass at a time, so that the owner's loop (and the fleet's
// publish) gets its turns in between.

#include "fleet/LinkThread.h"

#include <QTest>

#include <string>
#include <vector>

using namespace ph;
using namespace ph::fleet;

class TestLinkThread : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bulkGivesWayToOtherLinks();
    void longHandOverGivesTheLoopTurns();
};

void TestLinkThread::bulkGivesWayToOtherLinks()
{
    // Every report is handed over at once, so what each pass holds follows from the order below.
    LinkThread links([] { return int64_t(0); }, nullptr, std::chrono::milliseconds(0));
    const std::string big(LinkThread::kBulkSliceBytes, 'x'); // one slice each
    std::vector<std::string> seen;
    links.setFrameSink([&](uint64_t link, const void *, std::string_view json) {
        const bool isBig = json.size() >= LinkThread::kBulkFrameBytes;
        seen.push_back(std::to_string(link) + ':' + (isBig ? std::string("big") : std::string(json)));
        // Link 3 reports while link 1's bulk waits; it must not wait for all of it.
        if (isBig && seen.size() == 3)
            links.runThere([&] { links.frameToOwner(3, nullptr, QByteArrayView("c")); });
    });
    links.runThere([&] {
        for (int i = 0; i < 3; ++i)
            links.frameToOwner(1, nullptr, QByteArrayView(big.data(), qsizetype(big.size())));
        // Link 1's state and a small frame of its own stay behind its bulk.
        links.toOwner(1, [&] { seen.push_back("1:state"); });
        links.frameToOwner(1, nullptr, QStringView(u"a"));
        links.frameToOwner(2, nullptr, QByteArrayView("b"));
        links.toOwner(0, [&] { seen.push_back("0:work"); });
    });
    QTRY_COMPARE(seen.size(), size_t(8));
    const std::vector<std::string> expected{"2:b", "0:work", "1:big", "3:c", "1:big", "1:big", "1:state", "1:a"};
    QCOMPARE(seen, expected);
}

void TestLinkThread::longHandOverGivesTheLoopTurns()
{
    // Handed over at once, and a budget of nothing: one report a pass.
    LinkThread links([] { return int64_t(0); }, nullptr, std::chrono::milliseconds(0), std::chrono::microseconds(0));
    std::vector<std::string> seen;
    links.setFrameSink([&](uint64_t link, const void *, std::string_view json) {
        seen.push_back(std::to_string(link) + ':' + std::string(json));
        if (json == "a") {
            // Queued on the owner's loop while the hand-over is under way: it runs before the
            // rest of the hand-over. A frame that arrives meanwhile waits for all of that rest,
            // and is handed over although the drain it found posted was spent on that rest.
            QMetaObject::invokeMethod(
                &links, [&] { seen.push_back("loop"); }, Qt::QueuedConnection);
            links.runThere([&] { links.frameToOwner(2, nullptr, QByteArrayView("d")); });
        }
    });
    links.runThere([&] {
        links.frameToOwner(1, nullptr, QByteArrayView("a"));
        links.frameToOwner(1, nullptr, QByteArrayView("b"));
        links.toOwner(0, [&] { seen.push_back("0:work"); });
        links.frameToOwner(1, nullptr, QByteArrayView("c"));
    });
    QTRY_COMPARE(seen.size(), size_t(6));
    const std::vector<std::string> expected{"1:a", "loop", "1:b", "0:work", "1:c", "2:d"};
    QCOMPARE(seen, expected);
}

QTEST_GUILESS_MAIN(TestLinkThread)
#include "tst_linkthread.moc"
