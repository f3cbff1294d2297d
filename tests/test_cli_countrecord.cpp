// kasjer-cli alerts and serial --seal, run as separate processes on a data folder whose counts were stored by a
// desk with their alerts and declared amounts: output, ranges, exit codes, and a database left untouched.
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "devices/devicecontroller.h"
#include "drawer/countalerts.h"
#include "drawer/declaredamount.h"
#include "model/countingresult.h"
#include "reception/countrecorder.h"
#include "reception/desk.h"
#include "reception/reportpipeline.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

using namespace Qt::StringLiterals;

// Fills one temporary data folder through an in-process desk, then runs kasjer-cli as a child
// process against that folder and checks its exit codes, text, JSON and PDFs. initTestCase must
// succeed first, since it sets the program path and the ids that the other tests rely on. Expected
// results name a count by its index in ids (0, 1 or 2), and database ids are mapped back to that
// index before comparing. The tests after it add no counts, so they share the same three, and
// alertsListed and protocolOfADifference also compare the database file's hash before and after.
class TestCliCountRecord : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString cli;
    // Report ids in the order the counts were stored. Expected lists hold positions in this list,
    // so the tests don't depend on which ids the database hands out.
    QList<qint32> ids;

    struct Run
    {
        // Stays -1 when the program does not start or does not finish in time, so it matches none
        // of the codes the tests expect (0, 1, 2 and 3).
        int exitCode = -1;
        QString out;
        QString err;
        // Skipping empty parts drops the piece after the final newline, so the size is the number
        // of rows, and no output gives 0 lines instead of 1.
        QStringList lines() const { return out.split(u'\n', Qt::SkipEmptyParts); }
    };

    // The arguments are taken by value because the data folder is appended to them. No shell is
    // involved, so a pattern such as PL0042* reaches the program with its star intact.
    Run run(QStringList args)
    {
        QProcess p;
        p.setProgram(cli);
        args << u"--data-dir"_s << dir.path();
        p.setArguments(args);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Replaces any inherited ASAN_OPTIONS. In a build with AddressSanitizer, a leak report at
        // exit would otherwise add to stderr and change the exit code, both of which the tests
        // compare.
        env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        // Whatever platform draws its PDFs, the program finds the system's fonts by itself.
        env.remove(u"QT_QPA_FONTDIR"_s);
        p.setProcessEnvironment(env);
        Run r;
        // Waits at most 60 seconds. Either failure returns the untouched Run with its -1.
        if (!testsupport::startProgram(p) || !p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitCode();
        // Carriage returns go so that Windows line ends don't stick to the last cell of a row,
        // which sealFound compares exactly.
        r.out = QString::fromUtf8(p.readAllStandardOutput()).remove(u'\r');
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Hashes the bytes of data.dbs alone; equal values before and after a command mean that file
    // was not rewritten.
    QByteArray databaseDigest() const
    {
        QFile f(dir.filePath(u"data.dbs"_s));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

private slots:
    // Three counts on two days: one misread with a short declared amount and seal PL 0042 77, one with seal
    // PL0042-80 that agrees, one of the next day with nothing declared.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        cli = testsupport::programPath(u"kasjer-cli"_s);
        QVERIFY(testsupport::openJournal(dir.path()));
        {
            // The inner block ends the life of the desk, its settings and the query before the
            // journal is closed and before any child process opens the database.
            TConfiguration settings(TDataFolder::iniPath());
            TDesk desk(TDeskRole::Desktop, settings);
            QVERIFY(desk.open(TDataFolder::databasePath()));
            desk.createDevice(TDeviceType::Sarnix, QString(), false);
            QSqlQuery users(desk.connection().database());
            QVERIFY(users.exec(u"insert into users (id, id_group, name, surname) values (7, 1, 'Anna', 'Nowak')"_s));
            // The id must match the user row inserted above. That row and the operator name below
            // spell the same person, and later tests look for "Anna Nowak", so change them
            // together.
            desk.setCurrentUserId([] { return 7; });
            desk.pipeline().setOperatorName([] { return u"Anna Nowak"_s; });
            desk.setReceptionMode(TReceptionMode::Confirmed);
            QList<TDeclaredAmount> slips;
            TDeclaredAmount shortOne;
            // Amounts are held in units of 1/AmountScale. The misread count comes to 2960, so
            // declaring 3000 leaves the shortage of 40,00 PLN that the PDF tests look for.
            shortOne.declared = 3000 * TCalculatingData::AmountScale;
            shortOne.sealNo = u"PL 0042 77"_s;
            TDeclaredAmount agreeing;
            // The unaltered printout has ten 200s where the misread one has nine, so it totals
            // 2960 + 200 = 3160, exactly what is declared here.
            agreeing.declared = 3160 * TCalculatingData::AmountScale;
            agreeing.sealNo = u"PL0042-80"_s;
            // The order is that of the setRawReportData calls below. The default-made last entry
            // stands for a count with nothing declared.
            slips << shortOne << agreeing << TDeclaredAmount();
            // Takes the place of the operator's confirmation. Each call uses up one slip, so a
            // fourth printout would need a fourth slip: takeFirst must not be called on an empty
            // list.
            desk.pipeline().setConfirmStep([&](TCalculating& report, bool, QStringList&) {
                report.direction = 0;
                desk.countRecorder().setDeclared(report, slips.takeFirst());
                return 1;
            });
            QString text = testsupport::decodeMachineText(testsupport::readFixture(u"printouts/sarnix/repeated.txt"_s));
            QString misread = text;
            // Turns ten 200s into nine but leaves the printed value at 2000, so 9 x 200 = 1800
            // contradicts it. The text must match the fixture's spacing exactly: replace changes
            // nothing when it finds no match, and the count would then have no wrong total.
            misread.replace(u"  200        10     0     2000"_s, u"  200         9     0     2000"_s);
            TClock::setNowProvider([] { return QDateTime(QDate(2027, 1, 4), QTime(9, 0)); });
            desk.pipeline().setRawReportData(misread);
            // Read straight after the printout is handed over, so the report has to be confirmed
            // and stored before setRawReportData returns.
            ids << desk.store().lastAddedReportId();
            desk.pipeline().setRawReportData(testsupport::printedLater(text, 7));
            ids << desk.store().lastAddedReportId();
            // Moves the clock to the next day, which puts the third count outside the "first day"
            // range and alone in "from the second day".
            TClock::setNowProvider([] { return QDateTime(QDate(2027, 1, 5), QTime(9, 0)); });
            desk.pipeline().setRawReportData(testsupport::printedLater(text, 9));
            ids << desk.store().lastAddedReportId();
            TClock::reset();
            desk.shutDown();
        }
        testsupport::closeJournal();
        QCOMPARE(ids.size(), 3);
        // Strictly rising ids show that each printout became a report of its own. A repeated id
        // would make ids.indexOf map two counts to the same index.
        QVERIFY(ids[0] > 0 && ids[1] > ids[0] && ids[2] > ids[1]);
    }

    // Every alert with its count's number, as JSON and as lines, within the days asked for.
    void alertsListed_data()
    {
        QTest::addColumn<QStringList>("range");
        QTest::addColumn<QList<int>>("counts");
        // Newest count first. The third count is listed although nothing was declared for it, so
        // its alert does not come from a declared amount.
        QTest::newRow("all") << QStringList{} << QList<int>{2, 1, 0};
        QTest::newRow("first day") << QStringList{u"--from"_s, u"2027-01-04"_s, u"--to"_s, u"2027-01-04"_s}
                                   << QList<int>{1, 0};
        QTest::newRow("from the second day") << QStringList{u"--from"_s, u"2027-01-05"_s} << QList<int>{2};
        // An empty range still exits with 0 and prints no lines, unlike serial --seal, which exits
        // with 3 when nothing matches.
        QTest::newRow("before any") << QStringList{u"--to"_s, u"2027-01-03"_s} << QList<int>{};
    }

    void alertsListed()
    {
        QFETCH(QStringList, range);
        QFETCH(QList<int>, counts);
        const QByteArray before = databaseDigest();
        const Run r = run(QStringList{u"alerts"_s, u"--json"_s} + range);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QString());
        const QJsonArray array = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QList<int> listedCounts;
        QSet<QString> firstKinds;
        for (const QJsonValue& v : array) {
            const QJsonObject o = v.toObject();
            const int id = o.value(u"id_report"_s).toInt();
            const int index = int(ids.indexOf(id));
            QVERIFY2(index >= 0, qPrintable(QString::number(id)));
            // Folds neighbouring alerts of one count into one entry: indexes 2, 1, 1, 0, 0 become
            // 2, 1, 0. Alerts of one count split by another's, such as 1, 0, 1, would stay three
            // entries and fail the comparison.
            if (listedCounts.isEmpty() || listedCounts.last() != index)
                listedCounts << index;
            QVERIFY(!o.value(u"text"_s).toString().isEmpty());
            QCOMPARE(o.value(u"confirmed_by"_s).toString(), u"Anna Nowak"_s);
            if (index == 0)
                firstKinds.insert(o.value(u"kind"_s).toString());
        }
        QCOMPARE(listedCounts, counts);
        // Checked only where the range includes the misread count. Totals comes from 1800 against
        // the printed 2000, Declared from 2960 against 3000. A set ignores the order and repeats
        // of kinds.
        if (counts.contains(0))
            QCOMPARE(firstKinds, (QSet<QString>{TCountAlert::Totals, TCountAlert::Duplicate, TCountAlert::Declared}));

        const Run plain = run(QStringList{u"alerts"_s} + range);
        QCOMPARE(plain.exitCode, 0);
        // The plain form must print one line per JSON element. Empty cells are kept by the split
        // below, so a line has six cells even when a field is blank, and a stray tab inside a text
        // would be caught.
        QCOMPARE(plain.lines().size(), array.size());
        for (const QString& line : plain.lines())
            QCOMPARE(line.split(u'\t').size(), 6);
        QCOMPARE(databaseDigest(), before);
    }

    void alertsArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("problem");
        // Days are given as yyyy-MM-dd; the day-first form must be refused with the option named,
        // not read as some other day.
        QTest::newRow("no day") << QStringList{u"--from"_s, u"4.01.2027"_s} << u"--from"_s;
        QTest::newRow("reversed") << QStringList{u"--from"_s, u"2027-01-05"_s, u"--to"_s, u"2027-01-04"_s}
                                  << u"--to is before --from"_s;
    }

    void alertsArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, problem);
        const Run r = run(QStringList{u"alerts"_s} + args);
        // 2 is the exit code for wrong arguments, as for protocol without --pdf further down.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(problem), qPrintable(r.err));
    }

    // The day report marks the rows of counts with alerts and lists them after the totals.
    void dayReportMarksAlertedCounts()
    {
        const QString pdf = dir.filePath(u"dzien.pdf"_s);
        const Run r = run({u"report"_s, u"--from"_s, u"2027-01-04"_s, u"--to"_s, u"2027-01-05"_s, u"--pdf"_s, pdf});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // The -layout option keeps a table row on one text line, so the mark and the operator's
        // name can be checked together.
        const QString text = testsupport::pdfToText(pdf, {u"-layout"_s});
        QVERIFY2(text.contains(u"Liczenia z alertami"_s), qPrintable(text));
        // Everything from the heading on is the list of alerts; the part before it holds the table
        // rows checked below. Searching the whole text could find an id or kind in the wrong
        // place.
        const QString list = text.mid(text.indexOf(u"Liczenia z alertami"_s));
        // The comma and blank after the number keep id 1 from matching "nr 10".
        for (const qint32 id : std::as_const(ids))
            QVERIFY2(list.contains(u"nr %1, "_s.arg(id)), qPrintable(list));
        QVERIFY(list.contains(TCountAlert::kindName(TCountAlert::Totals)));
        QVERIFY(list.contains(TCountAlert::kindName(TCountAlert::Declared)));
        QVERIFY(list.contains(u"niedobór 40,00 PLN"_s));
        // Each of the three rows carries the mark beside it.
        const QStringList rows = text.left(text.indexOf(u"Liczenia z alertami"_s)).split(u'\n').filter(u"Anna Nowak"_s);
        QCOMPARE(rows.size(), 3);
        for (const QString& row : rows)
            QVERIFY2(row.trimmed().startsWith(u'!'), qPrintable(row));
    }

    // The protocol of a difference: the count, its seal, declared against counted per denomination, the
    // alerts with their state and the signatures.
    void protocolOfADifference()
    {
        const QString pdf = dir.filePath(u"protokol.pdf"_s);
        const QByteArray before = databaseDigest();
        const Run r = run({u"protocol"_s, QString::number(ids[0]), u"--pdf"_s, pdf});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(databaseDigest(), before);
        const QString text = testsupport::pdfToText(pdf, {u"-layout"_s});
        const QStringList expected{u"Protokół różnicy"_s,
                                   u"Liczenie nr:"_s,
                                   u"Nr plomby / koperty:"_s,
                                   u"PL 0042 77"_s,
                                   u"urządzenie nr 0001"_s,
                                   u"Kwota przeliczona:"_s,
                                   u"2 960,00 PLN"_s,
                                   u"Kwota deklarowana:"_s,
                                   u"3 000,00 PLN"_s,
                                   u"niedobór 40,00 PLN"_s,
                                   u"1 800,00 PLN"_s,
                                   TCountAlert::kindName(TCountAlert::Totals),
                                   TCountAlert::kindName(TCountAlert::Duplicate),
                                   u"otwarty, zatwierdził: Anna Nowak"_s,
                                   u"Kasjer"_s,
                                   u"Druga osoba"_s,
                                   u"Podpis klienta"_s,
                                   u"Anna Nowak"_s};
        for (const QString& piece : expected)
            QVERIFY2(text.contains(piece), qPrintable(piece + u"\n"_s + text));
        // The word boundary keeps id 1 from matching 10, and \s+ allows for whatever padding the
        // layout puts between label and number.
        QVERIFY2(text.contains(QRegularExpression(u"Liczenie nr:\\s+%1\\b"_s.arg(ids[0]))), qPrintable(text));
        // The 200s as counted: 9 notes.
        QVERIFY2(text.contains(QRegularExpression(u"\\b200\\s+9\\s+1 800,00 PLN"_s)), qPrintable(text));

        // A report that does not exist exits with 1 and is named in the message; leaving out --pdf
        // is a wrong call and exits with 2.
        const Run missing = run({u"protocol"_s, u"999"_s, u"--pdf"_s, pdf});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.err.contains(u"no report 999"_s), qPrintable(missing.err));
        const Run noFile = run({u"protocol"_s, QString::number(ids[0])});
        QCOMPARE(noFile.exitCode, 2);
    }

    // A seal number found as typed or by its beginning, with the declared and counted amounts.
    void sealFound_data()
    {
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QList<int>>("counts");
        // Case and blanks don't count in the search: pl004277 finds the seal stored as PL 0042 77.
        QTest::newRow("exact") << QStringList{u"pl004277"_s} << 0 << QList<int>{0};
        QTest::newRow("exact, blanks as typed") << QStringList{u"PL 0042 77"_s} << 0 << QList<int>{0};
        // With its blanks ignored, PL 0042 77 begins with PL0042, as PL0042-80 does, so both are
        // found, the newer first.
        QTest::newRow("prefix") << QStringList{u"PL0042*"_s} << 0 << QList<int>{1, 0};
        QTest::newRow("a beginning is no exact number") << QStringList{u"PL0042"_s} << 3 << QList<int>{};
    }

    void sealFound()
    {
        QFETCH(QStringList, patterns);
        QFETCH(int, exitCode);
        QFETCH(QList<int>, counts);
        const Run r = run(QStringList{u"serial"_s, u"--seal"_s} + patterns);
        QCOMPARE(r.exitCode, exitCode);
        QList<int> found;
        for (const QString& line : r.lines()) {
            const QStringList cells = line.split(u'\t');
            QCOMPARE(cells.size(), 7);
            // Cell 1 is the report id. One that is not in ids becomes -1 and fails the final
            // comparison.
            found << int(ids.indexOf(cells.at(1).toInt()));
            // Whichever pattern found it, the seal is shown as it was typed at the desk, blanks
            // included, with the declared amount before the counted one.
            if (found.last() == 0) {
                QCOMPARE(cells.at(0), u"PL 0042 77"_s);
                QCOMPARE(cells.at(3), u"3 000,00 PLN"_s);
                QCOMPARE(cells.at(4), u"2 960,00 PLN"_s);
                QCOMPARE(cells.at(6), u"Anna Nowak"_s);
            }
        }
        QCOMPARE(found, counts);
    }
};

// A core application without a GUI is enough here, because the PDFs are drawn in the child
// process.
QTEST_GUILESS_MAIN(TestCliCountRecord)
#include "test_cli_countrecord.moc"
