// What the desktop program says when it cannot start on its data folder because another program holds it.
#include "base/singleinstance.h"
#include "testsupport.h"
#include "ui/dialogs.h"
#include "ui/startupmessages.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <future>

using namespace Qt::StringLiterals;

class TestUiStartupMessages : public QObject
{
    Q_OBJECT

private slots:
    void init() { TDialogs::setTestMode(true); }
    void cleanup() { TDialogs::reset(); }

    // listen holds the folder: the desktop program names it and what to do, and exits with an error, instead of
    // vanishing without a word.
    void listenHoldsTheFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A listener on a port that is not there keeps the folder and waits for the port.
        QFile settings(dir.filePath(u"kasjer.ini"_s));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(
            "[GENERAL]\ndevice=1\nport=/dev/kasjer-no-such-port\ntask=1\n\n[general]\nenableBackgroundMode=1\n");
        settings.close();
        QProcess listen;
        listen.setProgram(testsupport::programPath(u"kasjer-cli"_s));
        listen.setArguments({u"listen"_s, u"--data-dir"_s, dir.path()});
        QVERIFY(testsupport::startProgram(listen));
        const auto stop = qScopeGuard([&listen] {
            listen.terminate();
            if (!listen.waitForFinished(30000))
                listen.kill();
            listen.waitForFinished(30000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(TSingleInstance::lockHeld(dir.path()), 30000);

        TSingleInstance desktop(dir.path());
        QVERIFY(!desktop.tryAcquire());
        QVERIFY(desktop.heldByAnother());
        QCOMPARE(desktop.holderName(), u"kasjer-cli"_s);
        QCOMPARE(desktop.holderPid(), listen.processId());
        QVERIFY(refuseFolderHeld(dir.path(), desktop, false));
        const QList<TDialogs::TShownMessage> shown = TDialogs::shownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().type, TMsgDlgType::Error);
        QVERIFY2(shown.first().text.contains(u"usługę kasjer-cli listen (proces %1)"_s.arg(listen.processId())),
                 qPrintable(shown.first().text));
        QVERIFY(shown.first().text.contains(u"Zatrzymaj usługę (kasjer-cli close"_s));
        QVERIFY(shown.first().text.contains(dir.path()));
    }

    // Another desktop program holds it: it is asked to come forward, and nothing is said here. The later start
    // asks from a thread of its own, as from its own process: on Windows its request leaves only once the first
    // program's event loop takes it.
    void desktopHoldsTheFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TSingleInstance first(dir.path());
        QVERIFY(first.tryAcquire());
        QSignalSpy activated(&first, &TSingleInstance::activationRequested);
        TSingleInstance second(dir.path());
        QVERIFY(!second.tryAcquire());
        std::future<bool> refused =
            std::async(std::launch::async, [&dir, &second] { return refuseFolderHeld(dir.path(), second, false); });
        QTRY_COMPARE(activated.size(), 1);
        QVERIFY(!refused.get());
        QVERIFY(TDialogs::shownMessages().isEmpty());
    }

#ifdef Q_OS_WIN
    // A desktop program that does not take the request (here: its event loop does not run while it is asked) is
    // named like any other holder, rather than the later start ending as if it had come forward. On Linux the
    // system takes the request for it whatever it does.
    void desktopThatDoesNotTakeTheRequestIsNamed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TSingleInstance first(dir.path());
        QVERIFY(first.tryAcquire());
        TSingleInstance second(dir.path());
        QVERIFY(!second.tryAcquire());
        QVERIFY(refuseFolderHeld(dir.path(), second, false));
        const QList<TDialogs::TShownMessage> shown = TDialogs::shownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().type, TMsgDlgType::Error);
        QVERIFY2(shown.first().text.contains(
                     u"jest używany przez inny program (proces %1)"_s.arg(QCoreApplication::applicationPid())),
                 qPrintable(shown.first().text));
    }
#endif
};

QTEST_MAIN(TestUiStartupMessages)
#include "test_ui_startupmessages.moc"
