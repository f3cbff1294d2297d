/*
 * Runs the cash and the voucher serial-number export with scripted dialogs and checks the written
 * bytes, the return value and the journal line. Each test takes a bool from its data rows;
 * exporter() turns it into the object under test and where() into the journal prefix expected from
 * it. Before each row init() resets the dialogs, makes an empty directory and notes the journal's
 * length, so newJournalLines() gives just what that row logged. A file name has to be queued
 * before the save call; with none queued, the save is expected to behave as cancelled.
 */
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "ui/dialogs.h"
#include "ui/serialnumberexport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"
#include "windowsupport.h"

#include <memory>

namespace {

using Serials = QList<TCalculatingSerialNo>;

// A mark equal to the journal's length gives an empty list, and a mark of 0 gives the whole
// journal, which is how init() measures it.
QStringList journalSince(qsizetype mark)
{
    return testsupport::journalEntries().mid(mark);
}

std::unique_ptr<TExportSerialNoBase> exporter(bool voucher)
{
    if (voucher)
        return std::make_unique<TExportSodexoSerialNo>();
    return std::make_unique<TExportSerialNo>();
}

QString where(bool voucher)
{
    // Some tests compare whole journal lines, so this must match the logged class and method names
    // exactly.
    return voucher ? QStringLiteral("TExportSodexoSerialNo.SaveToFileSerialNo")
                   : QStringLiteral("TExportSerialNo.SaveToFileSerialNo");
}

TCalculatingSerialNo serial(const QString& currency, const QString& denom, const QString& number)
{
    TCalculatingSerialNo s;
    s.serialNo = number;
    s.denom = denom;
    s.currency = currency;
    return s;
}

const QString voucher1 = QStringLiteral("123456789012345678901234567890");
const QString voucher2 = QStringLiteral("098765432109876543210987654321");

} // namespace

class TestUiExportSerialNo : public QObject
{
    Q_OBJECT

    QTemporaryDir FLogDir;
    // Assigning a new directory in init() destroys the previous one, which deletes it with its
    // files.
    std::unique_ptr<QTemporaryDir> FDir;
    qsizetype FJournalMark = 0;

    QStringList newJournalLines() const { return journalSince(FJournalMark); }

private slots:
    void initTestCase()
    {
        // The fixture stays open for all rows, so journal entries pile up and tests must look past
        // FJournalMark.
        QVERIFY(testsupport::openWindowFixture(FLogDir.path(), true, testsupport::dialogCountSeen()));
    }

    void cleanupTestCase() { testsupport::closeWindowFixture(); }

    void init()
    {
        // noList() queues a name that the save may not use up; left in place, it could answer the
        // dialog of a later cancel row.
        TDialogs::reset();
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        FJournalMark = journalSince(0).size();
    }

    void proposedFileName_data();
    void proposedFileName();
    void writesFile_data();
    void writesFile();
    void cancelWritesNothing_data();
    void cancelWritesNothing();
    void unwritableTarget_data();
    void unwritableTarget();
    void noList_data();
    void noList();
};

void TestUiExportSerialNo::proposedFileName_data()
{
    QTest::addColumn<bool>("voucher");
    QTest::addColumn<QString>("name");
    // The digits are a fixed moment, 2019-05-30 10:15:09, so the test needs the program's clock
    // held there.
    QTest::newRow("cash") << false << QStringLiteral("raport_numeryseryjne_20190530101509.csv");
    QTest::newRow("voucher") << true << QStringLiteral("raport_sodexo_sn_20190530101509.csv");
}

void TestUiExportSerialNo::proposedFileName()
{
    QFETCH(bool, voucher);
    QFETCH(QString, name);
    QCOMPARE(exporter(voucher)->ProposedFileName(), name);
}

void TestUiExportSerialNo::writesFile_data()
{
    QTest::addColumn<bool>("voucher");
    QTest::addColumn<Serials>("serials");
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("cash: header and one line per note")
        << false
        << Serials{serial(QStringLiteral("PLN"), QStringLiteral("100"), QStringLiteral("AB1234567")),
                   serial(QStringLiteral("PLN"), QStringLiteral("50"), QStringLiteral("CD7654321"))}
        << QByteArray() << QByteArray("waluta;nominal;numer_seryjny\r\nPLN;100;AB1234567\r\nPLN;50;CD7654321\r\n");
    QTest::newRow("vouchers: numbers only, no header")
        << true << Serials{serial(QString(), QString(), voucher1), serial(QString(), QString(), voucher2)}
        << QByteArray() << QByteArray(voucher1.toLatin1() + "\r\n" + voucher2.toLatin1() + "\r\n");
    // In Windows-1250 Ł is A3, ó F3, ź 9F and Ą A5. The expected literal is split before the d
    // because d is a hex digit and would otherwise be read as part of the \xF3 escape.
    QTest::newRow("cash: Polish letters in Windows-1250, fields unquoted")
        << false << Serials{serial(QStringLiteral("ZŁ"), QStringLiteral("50"), QStringLiteral("Łódź; \"Ą\""))}
        << QByteArray()
        << QByteArray("waluta;nominal;numer_seryjny\r\nZ\xA3;50;\xA3\xF3"
                      "d\x9F; \"\xA5\"\r\n");
    // The old content is 46 bytes and the new one 32, so writing without truncating would leave 14
    // stale bytes and fail the comparison.
    QTest::newRow("existing file replaced")
        << true << Serials{serial(QString(), QString(), voucher1)}
        << QByteArray("an older and much longer export\r\nsecond line\r\n") << QByteArray(voucher1.toLatin1() + "\r\n");
}

void TestUiExportSerialNo::writesFile()
{
    QFETCH(bool, voucher);
    QFETCH(Serials, serials);
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, expected);

    const QString path = FDir->filePath(QStringLiteral("numery.csv"));
    if (!existing.isEmpty()) {
        // The file object goes out of scope at the end of this block, which flushes and closes it
        // before the export opens the same path.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(existing);
    }
    TDialogs::queueFileName(path);
    QVERIFY(exporter(voucher)->SaveToFileSerialNo(&serials));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
    // Also catches a temporary file left beside the target.
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files), QStringList{QStringLiteral("numery.csv")});
    QVERIFY(newJournalLines().contains(QStringLiteral("[DEBUG  ] ") + where(voucher) + QStringLiteral(" - exported ") +
                                       QString::number(serials.size()) + QStringLiteral(" serial no to file ") + path));
}

void TestUiExportSerialNo::cancelWritesNothing_data()
{
    QTest::addColumn<bool>("voucher");
    QTest::newRow("cash") << false;
    QTest::newRow("voucher") << true;
}

void TestUiExportSerialNo::cancelWritesNothing()
{
    QFETCH(bool, voucher);
    const Serials serials{serial(QStringLiteral("PLN"), QStringLiteral("100"), voucher1)};

    QVERIFY(!exporter(voucher)->SaveToFileSerialNo(&serials));
    QVERIFY(QDir(FDir->path()).isEmpty());
    // The cancelled save still logs one line, with count 0 and an empty path, hence nothing after
    // "to file ".
    QCOMPARE(newJournalLines(), QStringList{QStringLiteral("[DEBUG  ] ") + where(voucher) +
                                            QStringLiteral(" - exported 0 serial no to file ")});
    QVERIFY(TDialogs::shownTexts().isEmpty());
}

void TestUiExportSerialNo::unwritableTarget_data()
{
    cancelWritesNothing_data();
}

void TestUiExportSerialNo::unwritableTarget()
{
    QFETCH(bool, voucher);
    const Serials serials{serial(QStringLiteral("PLN"), QStringLiteral("100"), voucher1)};
    // A path below a plain file cannot be created, not even with administrator rights.
    const QString blocker = FDir->filePath(QStringLiteral("plik"));
    {
        // The inner scope closes the handle, leaving an empty plain file where the target path
        // needs a directory.
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    TDialogs::queueFileName(blocker + QStringLiteral("/numery.csv"));

    QVERIFY(!exporter(voucher)->SaveToFileSerialNo(&serials));
    QCOMPARE(QFileInfo(blocker).size(), qint64(0));
    // Exactly one line means the failure is logged without an "exported" line next to it. The
    // reason after the prefix is left open, apart from naming the file.
    const QStringList lines = newJournalLines();
    QCOMPARE(lines.size(), qsizetype(1));
    QVERIFY2(lines.first().startsWith(QStringLiteral("[Error  ] ") + where(voucher) + QStringLiteral(" - ")),
             qPrintable(lines.first()));
    QVERIFY(lines.first().contains(QStringLiteral("numery.csv")));
    QVERIFY(TDialogs::shownTexts().isEmpty());
}

void TestUiExportSerialNo::noList_data()
{
    cancelWritesNothing_data();
}

void TestUiExportSerialNo::noList()
{
    QFETCH(bool, voucher);
    const QString path = FDir->filePath(QStringLiteral("numery.csv"));
    // With a name queued, a false result comes from the null list and cannot be mistaken for a
    // cancelled dialog.
    TDialogs::queueFileName(path);

    QVERIFY(!exporter(voucher)->SaveToFileSerialNo(nullptr));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(newJournalLines(), QStringList{QStringLiteral("[Warning] ") + where(voucher) +
                                            QStringLiteral(" - serials parameter not assigned")});
}

QTEST_MAIN(TestUiExportSerialNo)
#include "test_ui_serialnumberexport.moc"
