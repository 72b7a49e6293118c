// The epoll dispatcher as the whole event loop of this test's main thread and of a links thread:
// real timers, real loopback sockets, posts from other threads.

#include "fleet/EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <thread>
#include <vector>

using namespace ph::fleet;

class TestEpollDispatcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runsTheMainLoop() { QVERIFY(dynamic_cast<EpollEventDispatcher *>(QCoreApplication::eventDispatcher())); }

    void timers()
    {
        // One-shot, periodic, and a periodic one stopped from its own handler; a zero-interval
        // timer runs alongside without starving the rest.
        int once = 0, periodic = 0, selfStopped = 0, zero = 0;
        QTimer::singleShot(20, this, [&] { ++once; });
        QTimer tick;
        tick.setInterval(5);
        connect(&tick, &QTimer::timeout, this, [&] { ++periodic; });
        tick.start();
        QTimer stopper;
        stopper.setInterval(1);
        connect(&stopper, &QTimer::timeout, this, [&] {
            if (++selfStopped == 3)
                stopper.stop();
        });
        stopper.start();
        QTimer spin;
        spin.setInterval(0);
        connect(&spin, &QTimer::timeout, this, [&] { ++zero; });
        spin.start();
        QTRY_VERIFY(once == 1 && periodic >= 5 && selfStopped == 3);
        QVERIFY(zero > 0);
        QVERIFY(tick.remainingTime() >= 0 && tick.remainingTime() <= 5);
        QCOMPARE(selfStopped, 3);
        QCOMPARE(stopper.remainingTime(), -1);
    }

    void postsFromOtherThreadsWakeTheLoop()
    {
        // The loop blocks with no timer pending; each post from elsewhere must end the wait.
        QEventLoop loop;
        int got = 0;
        std::thread poster([&] {
            for (int i = 0; i < 100; ++i)
                QMetaObject::invokeMethod(&loop, [&] {
                    if (++got == 100)
                        loop.quit();
                });
        });
        QTimer::singleShot(10000, &loop, [&] { loop.exit(1); }); // a deadline, not a pace
        QCOMPARE(loop.exec(), 0);
        poster.join();
        QCOMPARE(got, 100);
    }

    void socketsOnALinksThread()
    {
        // A links thread with its own epoll loop talks to servers on this thread: every one of
        // 200 connections sends, gets its echo, and closes; then a second round reuses the
        // descriptor numbers the first freed.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        QThread links;
        links.setEventDispatcher(makeLinkDispatcher());
        links.start();
        const quint16 port = server.serverPort();
        for (int round = 0; round < 2; ++round) {
            std::atomic<int> echoed{0};
            std::atomic<bool> gone{false};
            auto *host = new QObject;
            connect(
                host, &QObject::destroyed, host, [&gone] { gone = true; }, Qt::DirectConnection);
            host->moveToThread(&links);
            QMetaObject::invokeMethod(host, [host, &echoed, port] {
                for (int i = 0; i < 200; ++i) {
                    auto *s = new QTcpSocket(host);
                    const QByteArray word = "link-" + QByteArray::number(i);
                    QObject::connect(s, &QTcpSocket::connected, s, [s, word] { s->write(word); });
                    QObject::connect(s, &QTcpSocket::readyRead, s, [s, word, &echoed] {
                        if (s->bytesAvailable() >= word.size() && s->readAll() == word) {
                            ++echoed;
                            s->disconnectFromHost();
                        }
                    });
                    s->connectToHost(QHostAddress::LocalHost, port);
                }
            });
            QTRY_COMPARE_WITH_TIMEOUT(echoed.load(), 200, 20000);
            host->deleteLater(); // on its own thread, with its sockets
            QTRY_VERIFY_WITH_TIMEOUT(gone.load(), 10000);
        }
        links.quit();
        QVERIFY(links.wait(10000));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setEventDispatcher(makeLinkDispatcher());
    QCoreApplication app(argc, argv);
    TestEpollDispatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_epolldispatcher.moc"
