#include "base/datafolder.h"
#include "base/journal.h"
#include "integrations/cashdeskexport.h"
#include "integrations/deliverypeers.h"
#include "reportfixture.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(TCalculating)

namespace {

using reportfixture::TLine;

TCalculating makeCount(const QString& currency, std::initializer_list<TLine> lines,
                       const QString& mode = QStringLiteral("Mix"))
{
    return reportfixture::countOf(currency, lines, mode);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestSoftNet : public QObject
{
    Q_OBJECT

    QTemporaryDir dataDir;
    int rowNumber = 0;

    // A fresh, empty folder for each case, so that a stray file shows.
    QString newFolder()
    {
        const QString path = QDir(dataDir.path()).filePath(QStringLiteral("out%1").arg(++rowNumber));
        QDir().mkpath(path);
        return path;
    }

    static QStringList filesIn(const QString& folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

private slots:
    void initTestCase() { QVERIFY(testsupport::openDebugJournal(dataDir.path())); }

    void cleanupTestCase() { testsupport::closeJournal(); }

    void targetFolder_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("without separator") << QString() << QString();
        QTest::newRow("with separator") << QString() << QString(QDir::separator());
        QTest::newRow("blanks and control characters around") << QStringLiteral(" \t") << QStringLiteral("\r\n ");
        QTest::newRow("separator then blanks") << QStringLiteral("  ") << QString(QDir::separator() + u"  "_s);
    }

    void targetFolder()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, suffix);
        const QString folder = newFolder();
        TSoftNetController controller(prefix + folder + suffix);
        QCOMPARE(controller.FFilePath, folder + QDir::separator());

        const TCalculating count = makeCount(QStringLiteral("PLN"), {{"100", "1", "0", "100"}});
        QVERIFY(controller.SaveReport(&count));
        QCOMPARE(filesIn(folder), QStringList{QStringLiteral("NOM000.PLN")});
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("lastUserId");
        QTest::addColumn<int>("userId");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("expected");
        QTest::newRow("user id padded to three digits") << QString() << 5 << QStringLiteral("PLN") << u"NOM005.PLN"_s;
        QTest::newRow("configured id kept as written") << u"0042"_s << 5 << u"PLN"_s << u"NOM0042.PLN"_s;
        QTest::newRow("configured id trimmed") << u" 12\t"_s << 5 << u"PLN"_s << u"NOM12.PLN"_s;
        QTest::newRow("blank setting counts as empty") << u"   "_s << 7 << u"EUR"_s << u"NOM007.EUR"_s;
        QTest::newRow("long user id not cut") << QString() << 1234 << u"PLN"_s << u"NOM1234.PLN"_s;
        QTest::newRow("currency upper-cased") << u"12"_s << 1 << u"pln"_s << u"NOM12.PLN"_s;
        QTest::newRow("nobody signed in") << QString() << -1 << u"PLN"_s << u"NOM000.PLN"_s;
        QTest::newRow("nobody signed in, configured id") << u"0042"_s << -1 << u"PLN"_s << u"NOM0042.PLN"_s;
    }

    void fileName()
    {
        QFETCH(QString, lastUserId);
        QFETCH(int, userId);
        QFETCH(QString, currency);
        QFETCH(QString, expected);
        const QString folder = newFolder();
        TSoftNetController controller(folder);
        controller.FCashierName = TSoftNetController::DefaultCashierName(lastUserId, userId);

        const TCalculating count = makeCount(currency, {{"100", "1", "0", "100"}});
        QCOMPARE(controller.MakeFileName(count), expected);
        QVERIFY(controller.SaveReport(&count));
        QCOMPARE(filesIn(folder), QStringList{expected});
    }

    // A cashier id from kasjer.ini that would lead the file out of the folder, or to a device, is a settings
    // error where it is read, and a controller given one anyway writes nothing.
    void escapingCashierIdRefused_data()
    {
        QTest::addColumn<QString>("lastUserId");
        QTest::newRow("up and out") << u"/../../x"_s;
        QTest::newRow("parent folder") << u".."_s;
        QTest::newRow("backslash") << u"..\\..\\x"_s;
        QTest::newRow("drive") << u"C:x"_s;
        QTest::newRow("dot in it") << u"12.PLN"_s;
        QTest::newRow("blank inside") << u"1 2"_s;
        QTest::newRow("Polish letter") << u"żółw"_s;
        QTest::newRow("too long") << QString(33, u'7');
    }

    void escapingCashierIdRefused()
    {
        QFETCH(QString, lastUserId);
        QVERIFY(!TSoftNetController::IsCashierId(lastUserId));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, TSoftNetController::DefaultCashierName(lastUserId, 5));
        const QString folder = newFolder();
        TSoftNetController controller(QDir(folder).filePath(u"kasa"_s));
        QVERIFY(QDir().mkpath(controller.FFilePath));
        controller.FCashierName = lastUserId;
        const TCalculating count = makeCount(u"PLN"_s, {{"100", "1", "0", "100"}});
        const TSoftNetController::TWriteResult result = controller.WriteReport(&count);
        QCOMPARE(result.kind, TSoftNetController::TWriteResult::Refused);
        QVERIFY2(result.message.contains(u"cashier id"_s), qPrintable(result.message));
        QDirIterator anything(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                              QDirIterator::Subdirectories);
        QStringList found;
        while (anything.hasNext())
            found << anything.next();
        QCOMPARE(found, QStringList{QDir(folder).filePath(u"kasa"_s)});
    }

    void longestCashierIdTaken()
    {
        const QString id = QString(16, u'a') + u"-_"_s + QString(14, u'9');
        QCOMPARE(id.size(), 32);
        QCOMPARE(TSoftNetController::DefaultCashierName(id, 5), id);
    }

    void cashierName_data()
    {
        QTest::addColumn<QString>("cashier");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QStringLiteral("000");
        QTest::newRow("blanks only") << QStringLiteral(" \t ") << QStringLiteral("000");
        QTest::newRow("trimmed") << QStringLiteral(" 77 ") << QStringLiteral("77");
    }

    void cashierName()
    {
        QFETCH(QString, cashier);
        QFETCH(QString, expected);
        TSoftNetController controller(dataDir.path());
        controller.FCashierName = cashier;
        QCOMPARE(controller.GetCashierName(), expected);
    }

    void content_data()
    {
        QTest::addColumn<TCalculating>("count");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("two lines in line order")
            << makeCount(u"PLN"_s, {{"100", "3", "0", "300"}, {"50", "2", "0", "100"}})
            << QByteArray("CASH\r\n400.00 100x3;50x2\r\n");
        QTest::newRow("fit 0 left out, unfit never written")
            << makeCount(u"PLN"_s, {{"100", "3", "1", "300"}, {"50", "0", "5", "0"}, {"20", "1", "0", "20"}})
            << QByteArray("CASH\r\n320.00 100x3;20x1\r\n");
        QTest::newRow("fit text kept as printed")
            << makeCount(u"PLN"_s, {{"10", "007", "0", "70"}}) << QByteArray("CASH\r\n70.00 10x007\r\n");
        QTest::newRow("no lines") << makeCount(u"PLN"_s, {}) << QByteArray("CASH\r\n0.00 \r\n");
        QTest::newRow("no line with fit above 0")
            << makeCount(u"PLN"_s, {{"100", "0", "2", "0"}}) << QByteArray("CASH\r\n0.00 \r\n");
    }

    void content()
    {
        QFETCH(TCalculating, count);
        QFETCH(QByteArray, expected);
        const QString folder = newFolder();
        TSoftNetController controller(folder);
        controller.FCashierName = QStringLiteral("12");
        QVERIFY(controller.SaveReport(&count));
        QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("NOM12.PLN"))), expected);
    }

    void secondCountReplacesFile()
    {
        const QString folder = newFolder();
        TSoftNetController controller(folder);
        controller.FCashierName = QStringLiteral("5");
        const TCalculating first = makeCount(u"PLN"_s, {{"100", "3", "0", "300"}, {"50", "2", "0", "100"}});
        const TCalculating second = makeCount(u"pln"_s, {{"20", "1", "0", "20"}});
        QVERIFY(controller.SaveReport(&first));
        QVERIFY(controller.SaveReport(&second));
        QCOMPARE(filesIn(folder), QStringList{QStringLiteral("NOM5.PLN")});
        QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("NOM5.PLN"))), QByteArray("CASH\r\n20.00 20x1\r\n"));
    }

    void successIsLogged()
    {
        const QString folder = newFolder();
        TSoftNetController controller(folder);
        const qsizetype mark = testsupport::journalLines().size();
        const TCalculating count = makeCount(u"PLN"_s, {{"100", "3", "0", "300"}, {"50", "2", "0", "100"}});
        QVERIFY(controller.SaveReport(&count));
        const QStringList lines = testsupport::journalLines().mid(mark);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).contains(u"[DEBUG  ] TSoftNetController.SaveReport - data line: 400.00 100x3;50x2"_s),
                 qPrintable(lines.at(0)));
        // The folder as configured, then the system's own separator (a backslash on Windows).
        const QString saved = QStringLiteral("[Info   ] TSoftNetController.SaveReport - saved file to ") + folder +
                              QDir::separator() + QStringLiteral("NOM000.PLN");
        QVERIFY2(lines.at(1).endsWith(saved), qPrintable(lines.at(1)));
    }

    void failures_data()
    {
        QTest::addColumn<bool>("withReport");
        QTest::addColumn<QString>("subfolder");
        QTest::addColumn<QString>("fit");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("kind");
        const int refused = TSoftNetController::TWriteResult::Refused;
        const int writeFailed = TSoftNetController::TWriteResult::WriteFailed;
        QTest::newRow("no report") << false << QString() << u"1"_s << u"PLN"_s << u"report object is not assigned"_s
                                   << refused;
        QTest::newRow("fit not a number")
            << true << QString() << u"abc"_s << u"PLN"_s << u"'abc' is not a valid integer value"_s << refused;
        QTest::newRow("fit with a fraction")
            << true << QString() << u"1.5"_s << u"PLN"_s << u"'1.5' is not a valid integer value"_s << refused;
        QTest::newRow("folder does not exist")
            << true << u"missing"_s << u"1"_s << u"PLN"_s << u"NOM000.PLN"_s << writeFailed;
        // The rename over a folder of the target's name fails; the temporary file must not stay behind.
        QTest::newRow("target name taken by a folder")
            << true << u"<NOM000.PLN>"_s << u"1"_s << u"PLN"_s << u"cannot write file"_s << writeFailed;
        QTest::newRow("currency with a digit")
            << true << QString() << u"1"_s << u"P1N"_s << u"three letters A-Z"_s << refused;
        QTest::newRow("currency not ASCII")
            << true << QString() << u"1"_s << u"zł"_s << u"three letters A-Z"_s << refused;
        QTest::newRow("currency too long")
            << true << QString() << u"1"_s << u"PLNX"_s << u"three letters A-Z"_s << refused;
        QTest::newRow("currency with a path in it")
            << true << QString() << u"1"_s << u"/../x"_s << u"three letters A-Z"_s << refused;
        QTest::newRow("no currency") << true << QString() << u"1"_s << QString() << u"three letters A-Z"_s << refused;
    }

    void failures()
    {
        QFETCH(bool, withReport);
        QFETCH(QString, subfolder);
        QFETCH(QString, fit);
        QFETCH(QString, currency);
        QFETCH(QString, message);
        QFETCH(int, kind);
        const QString folder = newFolder();
        const bool blockTarget = subfolder.startsWith(QLatin1Char('<'));
        if (blockTarget)
            QVERIFY(QDir(folder).mkdir(subfolder.mid(1, subfolder.size() - 2)));
        TSoftNetController controller(subfolder.isEmpty() || blockTarget ? folder : QDir(folder).filePath(subfolder));
        TCalculating count = makeCount(currency, {{"100", "1", "0", "100"}});
        count.data.items[0].fit = fit;
        const qsizetype mark = testsupport::journalLines().size();

        const TSoftNetController::TWriteResult result = controller.WriteReport(withReport ? &count : nullptr);

        QCOMPARE(int(result.kind), kind);
        QVERIFY2(result.message.contains(message), qPrintable(result.message));

        const QStringList errors =
            testsupport::journalLines().mid(mark).filter(u"[Error  ] TSoftNetController.SaveReport - "_s);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(message), qPrintable(errors.first()));
        QVERIFY2(filesIn(folder).isEmpty(), qPrintable(filesIn(folder).join(u", "_s)));
    }

    // Vouchers are not cash: the cash desk would book them as notes. Their data line keeps its rules all the same.
    void voucherCountsAreNotWritten_data()
    {
        QTest::addColumn<TCalculating>("count");
        QTest::addColumn<QString>("dataLine");
        QTest::newRow("fraction of the total")
            << makeCount(u"PLN"_s, {{"BON", "3", "0", "1234.99"}}, u"Sodexo"_s) << u"1234.00 BONx3"_s;
        QTest::newRow("letters outside ASCII")
            << makeCount(u"PLN"_s, {{"BON", "1", "0", "10"}, {"Łódź", "2", "0", "0"}}, u"Sodexo"_s)
            << u"10.00 BONx1;Łódźx2"_s;
    }

    void voucherCountsAreNotWritten()
    {
        QFETCH(TCalculating, count);
        QFETCH(QString, dataLine);
        QCOMPARE(TSoftNetController::MakeDataLine(count), dataLine);
        const QString folder = newFolder();
        TSoftNetController controller(folder);
        const qsizetype mark = testsupport::journalLines().size();

        QVERIFY(!controller.SaveReport(&count));

        QVERIFY(filesIn(folder).isEmpty());
        const QStringList lines = testsupport::journalLines().mid(mark);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(
                     u"[Info   ] TSoftNetController.SaveReport - voucher count is not written for the cash desk"_s),
                 qPrintable(lines.first()));
    }

#ifdef Q_OS_UNIX
    void fileIsReadableByTheCashDesk_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("the usual umask 022") << 022;
        QTest::newRow("group may write, 002") << 002;
        QTest::newRow("others shut out, 027") << 027;
        QTest::newRow("owner alone, 077") << 077;
    }

    // The cash-desk program may run under another account: whatever the desk's own umask, the file it reads
    // is readable by every account and written by its owner alone, also when it replaces an earlier one.
    void fileIsReadableByTheCashDesk()
    {
        QFETCH(int, mask);
        const int mode = 0644;
        const mode_t before = ::umask(mode_t(mask));
        const auto restore = qScopeGuard([before] { ::umask(before); });
        const QString folder = newFolder();
        const QString target = QDir(folder).filePath(u"NOM000.PLN"_s);
        TSoftNetController controller(folder);
        for (const char* fit : {"1", "2"}) {
            const TCalculating count = makeCount(u"PLN"_s, {{"100", fit, "0", "0"}});
            QVERIFY(controller.SaveReport(&count));
            struct stat info = {};
            QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
            QCOMPARE(QString::number(info.st_mode & 0777, 8), QString::number(mode, 8));
        }
        QCOMPARE(readAll(target), QByteArray("CASH\r\n200.00 100x2\r\n"));
    }
#endif

    // The cash desk may look at any moment: it sees the old file or the new one, and never a file of its own name
    // pattern that is still being written.
    void replacementLeavesNoOtherFile()
    {
        const QString folder = newFolder();
        TSoftNetController controller(folder);
        controller.FCashierName = QStringLiteral("5");
        QFile old(QDir(folder).filePath(u"NOM5.PLN"_s));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("CASH\r\n1.00 1x1\r\n");
        old.close();
        for (int k = 1; k <= 20; ++k) {
            const TCalculating count = makeCount(u"PLN"_s, {{"10", QByteArray::number(k).constData(), "0", "0"}});
            QVERIFY(controller.SaveReport(&count));
            QCOMPARE(filesIn(folder), QStringList{u"NOM5.PLN"_s});
            QCOMPARE(readAll(QDir(folder).filePath(u"NOM5.PLN"_s)),
                     u"CASH\r\n%1.00 10x%2\r\n"_s.arg(10 * k).arg(k).toLatin1());
        }
    }

    // As a peer of the outbox the cash desk never gets a file over one it may not have read: a file of the same
    // name already in the folder holds the count back, until it is gone or the pace has passed.
    void peerHoldsBackWhileTheFileIsThere_data()
    {
        QTest::addColumn<bool>("leftOver");
        QTest::addColumn<int>("paceMs");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<int>("outcome");
        QTest::newRow("file left from before") << true << 60000 << u"PLN"_s << int(TDeliveryOutcome::Later);
        QTest::newRow("folder empty") << false << 60000 << u"PLN"_s << int(TDeliveryOutcome::Delivered);
        QTest::newRow("no pace") << true << 0 << u"PLN"_s << int(TDeliveryOutcome::Delivered);
        QTest::newRow("another currency, another file")
            << true << 60000 << u"EUR"_s << int(TDeliveryOutcome::Delivered);
        QTest::newRow("no file can be made") << true << 60000 << u"P1N"_s << int(TDeliveryOutcome::Failed);
    }

    void peerHoldsBackWhileTheFileIsThere()
    {
        QFETCH(bool, leftOver);
        QFETCH(int, paceMs);
        QFETCH(QString, currency);
        QFETCH(int, outcome);
        const QString folder = newFolder();
        const QString left = QDir(folder).filePath(u"NOM7.PLN"_s);
        if (leftOver) {
            QFile file(left);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("CASH\r\n1.00 1x1\r\n");
        }
        TSoftNetPeer peer(folder, u"7"_s, paceMs);
        TDelivery delivery;
        delivery.destination = u"7"_s;
        const TCalculating count = makeCount(currency, {{"100", "4", "0", "400"}});
        QList<TDeliveryOutcome> outcomes;
        const auto deliver = [&] {
            peer.deliver(delivery, count, [&](const TDeliveryOutcome& o) { outcomes.append(o); });
        };
        deliver();
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(int(outcomes.first().kind), outcome);
        if (outcome != TDeliveryOutcome::Later) {
            if (leftOver && currency == u"PLN"_s)
                QCOMPARE(readAll(left), "CASH\r\n400.00 100x4\r\n"_ba);
            return;
        }
        QCOMPARE(outcomes.first().reason, u"czeka, aż program kasowy odbierze poprzedni plik NOM7.PLN"_s);
        QVERIFY(outcomes.first().delayMs > 0 && outcomes.first().delayMs <= TSoftNetPeer::LookAgainMs);
        QCOMPARE(readAll(left), "CASH\r\n1.00 1x1\r\n"_ba);
        // Still there: held again. Taken away: written at once.
        deliver();
        QCOMPARE(int(outcomes.last().kind), int(TDeliveryOutcome::Later));
        QVERIFY(QFile::remove(left));
        deliver();
        QCOMPARE(int(outcomes.last().kind), int(TDeliveryOutcome::Delivered));
        QCOMPARE(readAll(left), "CASH\r\n400.00 100x4\r\n"_ba);
        // A file that was not ours tells nothing of how the program reads.
        QCOMPARE(peer.reading(), TSoftNetPeer::TReading::Unknown);
    }
};

QTEST_GUILESS_MAIN(TestSoftNet)
#include "test_cashdeskexport.moc"
