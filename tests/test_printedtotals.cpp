// The printout's own totals against its lines, on every printout kept for tests and for the simulator, and on
// printouts with one digit changed.
#include "devices/devicecontroller.h"
#include "model/countingresult.h"
#include "model/printedtotals.h"
#include "model/serializer.h"

#include <QDir>
#include <QtTest>

#include "testsupport.h"

using namespace Qt::StringLiterals;

namespace {

// Returns an empty string when the file cannot be opened. The caller therefore has to test for
// empty text first, so that an unreadable file is not taken for a printout.
QString readPrintout(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return testsupport::decodeMachineText(file.readAll());
}

// Runs one printout through the whole chain: the controller of the device type parses the text to
// JSON, the JSON becomes a report, the printout's own totals are added, and the check compares
// them with the lines. Returns the log text of each mismatch in the order found; an empty list
// means agreement.
QStringList check(quint8 deviceType, const QString& printout)
{
    auto controller = TDevController::CreateByType(deviceType, u"COM1"_s, false);
    const std::unique_ptr<TCalculating> report = TSerializer::JSONToObject(controller->LoadData(printout));
    QStringList found;
    // Without this entry, a printout that gives no report would return an empty list and pass as
    // one whose totals agree.
    if (!report)
        return {u"no count"_s};
    // Must come before CheckPrintedTotals, which is given only the report and never sees the
    // printout's text.
    controller->AddPrintedTotals(printout, *report);
    for (const TTotalsMismatch& m : CheckPrintedTotals(*report))
        found << m.logText;
    return found;
}

// The fixtures of the parser tests and the printouts the simulator sends.
QStringList printoutFolders()
{
    // Both folders need the same layout: one subfolder per machine model, with the .txt printouts
    // directly inside it.
    return {testsupport::dataPath(u"printouts"_s), testsupport::dataPath(u"../../tools/kasjer-sim/samples"_s)};
}

} // namespace

class TestPrintedTotals : public QObject
{
    Q_OBJECT

private slots:
    void everyKnownPrintoutAgrees_data()
    {
        QTest::addColumn<quint8>("deviceType");
        QTest::addColumn<QString>("path");
        int rows = 0;
        for (const QString& folder : printoutFolders()) {
            const QDir root(folder);
            const QStringList models = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            // A missing folder lists no models, so this fails instead of quietly testing nothing.
            // A fifth model needs a subfolder in both places and a new number here.
            QCOMPARE(models.size(), 4);
            for (const QString& model : models) {
                const QDir dir(root.filePath(model));
                for (const QString& file : dir.entryList({u"*.txt"_s}, QDir::Files, QDir::Name)) {
                    // The root folder's name is part of the row name, which keeps files with the
                    // same model and name in the two folders apart.
                    QTest::addRow("%s/%s/%s", qPrintable(root.dirName()), qPrintable(model), qPrintable(file))
                        << testsupport::deviceTypeOfFolder(model) << dir.filePath(file);
                    ++rows;
                }
            }
        }
        // Model folders without any .txt files would still pass the folder count above; this lower
        // limit catches that.
        QVERIFY(rows >= 20);
    }

    // No false alarm on any printout known to be right.
    void everyKnownPrintoutAgrees()
    {
        QFETCH(quint8, deviceType);
        QFETCH(QString, path);
        const QString text = readPrintout(path);
        QVERIFY(!text.isEmpty());
        QCOMPARE(check(deviceType, text), QStringList());
    }

    // Each row swaps the text "printed" for "changed" in a fixture and lists the log texts
    // expected, in order. Equal texts make a control row, and an empty "changed" removes the text.
    void changedDigit_data()
    {
        QTest::addColumn<quint8>("deviceType");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<QStringList>("expected");

        const QString sarnixTotals = u"Suma         30     3     3160"_s;
        QTest::newRow("sarnix: totals agree") << quint8(TDeviceType::Sarnix) << u"printouts/sarnix/full.txt"_s
                                              << sarnixTotals << sarnixTotals << QStringList();
        // Only the figure that differs is named: pieces and rejects still agree, so the message
        // speaks of the amount alone.
        QTest::newRow("sarnix: amount in the totals")
            << quint8(TDeviceType::Sarnix) << u"printouts/sarnix/full.txt"_s << sarnixTotals
            << u"Suma         30     3     3180"_s
            << QStringList{u"printed totals (amount 3180) do not match the denomination lines (amount 3160)"_s};
        QTest::newRow("sarnix: rejects in the totals")
            << quint8(TDeviceType::Sarnix) << u"printouts/sarnix/full.txt"_s << sarnixTotals
            << u"Suma         30     2     3160"_s
            << QStringList{u"printed totals (rejected 2) do not match the denomination lines (rejected 3)"_s};
        // The lines' amount is worked out from the pieces, not from the printed 2000. Nine pieces
        // fewer give 30 - 9 = 21 and 3160 - 9 x 200 = 1360, and the line also contradicts itself.
        QTest::newRow("sarnix: a digit lost on a line")
            << quint8(TDeviceType::Sarnix) << u"printouts/sarnix/full.txt"_s << u"  200        10     0     2000"_s
            << u"  200         1     0     2000"_s
            << QStringList{u"printed totals (accepted 30, amount 3160) do not match the denomination lines "
                           u"(accepted 21, amount 1360)"_s,
                           u"printed line 200: amount 2000 does not match 1 x 200 = 200"_s};
        // With no printed totals there is nothing to compare, so no mismatch is reported.
        QTest::newRow("sarnix: no totals line")
            << quint8(TDeviceType::Sarnix) << u"printouts/sarnix/full.txt"_s << sarnixTotals << u""_s << QStringList();
        // One piece more gives 40 pieces and 4700 + 100 = 4800. The "2,500" on the line is read as
        // 2500, the comma being a thousands separator.
        QTest::newRow("tornel: a misread row")
            << quint8(TDeviceType::Tornel) << u"printouts/tornel/full.txt"_s << u"100      25     1     2,500"_s
            << u"100      26     1     2,500"_s
            << QStringList{u"printed totals (accepted 39, amount 4700) do not match the denomination lines "
                           u"(accepted 40, amount 4800)"_s,
                           u"printed line 100: amount 2500 does not match 26 x 100 = 2600"_s};
        QTest::newRow("tornel: no totals line") << quint8(TDeviceType::Tornel) << u"printouts/tornel/full.txt"_s
                                                << u"Suma     39     1     4700"_s << u""_s << QStringList();
        QTest::newRow("tornel vouchers: count in the totals")
            << quint8(TDeviceType::Tornel) << u"printouts/tornel/voucher.txt"_s << u"Suma     3     75.50"_s
            << u"Suma     4     75.50"_s
            << QStringList{u"printed totals (accepted 4) do not match the denomination lines (accepted 3)"_s};
        // The log shows whole amounts with the fraction dropped: 76.50 appears as 76 and 75.50 as
        // 75.
        QTest::newRow("tornel vouchers: value in the totals")
            << quint8(TDeviceType::Tornel) << u"printouts/tornel/voucher.txt"_s << u"Suma     3     75.50"_s
            << u"Suma     3     76.50"_s
            << QStringList{u"printed totals (amount 76) do not match the denomination lines (amount 75)"_s};
        QTest::newRow("korvo: a digit changed on a line")
            << quint8(TDeviceType::Korvo) << u"printouts/korvo/full.txt"_s << u"  100        5       500"_s
            << u"  100        6       500"_s
            << QStringList{u"printed totals (accepted 22, amount 2570) do not match the denomination lines "
                           u"(accepted 23, amount 2670)"_s,
                           u"printed line 100: amount 500 does not match 6 x 100 = 600"_s};
        QTest::newRow("korvo: no totals line") << quint8(TDeviceType::Korvo) << u"printouts/korvo/full.txt"_s
                                               << u"Suma        22   0  2570"_s << u""_s << QStringList();
        const QString peltaTotals = u"SUMA        19      2700"_s;
        QTest::newRow("pelta: a digit changed on a line")
            << quint8(TDeviceType::Pelta) << u"printouts/pelta/full.txt"_s << u"  100        5       500"_s
            << u"  100        6       500"_s
            << QStringList{u"printed totals (accepted 19, amount 2700) do not match the denomination lines "
                           u"(accepted 20, amount 2800)"_s,
                           u"printed line 100: amount 500 does not match 6 x 100 = 600"_s};
        // The line break is removed with the row. The remaining rows are each consistent, so only
        // the totals reveal the loss: 19 - 4 = 15 pieces and 2700 - 200 = 2500.
        QTest::newRow("pelta: a row lost")
            << quint8(TDeviceType::Pelta) << u"printouts/pelta/full.txt"_s << u"   50        4       200\r\n"_s << u""_s
            << QStringList{u"printed totals (accepted 19, amount 2700) do not match the denomination lines "
                           u"(accepted 15, amount 2500)"_s};
        QTest::newRow("pelta: pieces in the totals")
            << quint8(TDeviceType::Pelta) << u"printouts/pelta/full.txt"_s << peltaTotals
            << u"SUMA        18      2700"_s
            << QStringList{u"printed totals (accepted 18) do not match the denomination lines (accepted 19)"_s};
        // The wrong amount is what proves that a RAZEM line is read as totals: if it were not
        // recognised, the result would be an empty list, as in the row without totals.
        QTest::newRow("pelta: RAZEM, amount in the totals")
            << quint8(TDeviceType::Pelta) << u"printouts/pelta/full.txt"_s << peltaTotals
            << u"RAZEM       19      2900"_s
            << QStringList{u"printed totals (amount 2900) do not match the denomination lines (amount 2700)"_s};
        QTest::newRow("pelta: no totals line")
            << quint8(TDeviceType::Pelta) << u"printouts/pelta/full.txt"_s << peltaTotals << u""_s << QStringList();
    }

    void changedDigit()
    {
        QFETCH(quint8, deviceType);
        QFETCH(QString, fixture);
        QFETCH(QString, printed);
        QFETCH(QString, changed);
        QFETCH(QStringList, expected);
        QString text = testsupport::decodeMachineText(testsupport::readFixture(fixture));
        // If the fixture no longer held this text, the replacement would do nothing and the rows
        // that expect no mismatch would pass without testing anything.
        QVERIFY2(text.contains(printed), qPrintable(printed));
        // Replaces every occurrence, so "printed" must be long enough to match a single place in
        // the fixture.
        text.replace(printed, changed);
        QCOMPARE(check(deviceType, text), expected);
    }

    // The operator's text names both sides with the count's unit.
    void operatorText()
    {
        TCalculating report;
        report.data.currency = u"EUR"_s;
        report.data.mode = u"MIX"_s;
        report.data.items = {testsupport::denomLine(u"50"_s, u"17"_s, u"0"_s, u"850"_s)};
        // Only the amount is wrong: 17 pieces agree with the line, and 17 x 50 = 850 holds, so
        // exactly one mismatch is due.
        report.summary = {u"17"_s, u"0"_s, u"8500"_s};
        const QList<TTotalsMismatch> found = CheckPrintedTotals(report);
        // Stops the test before first() is called on a list that may be empty.
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().text, u"Suma z wydruku (kwota 8 500,00 EUR) nie zgadza się z pozycjami (kwota "
                                     u"850,00 EUR) – sprawdź wydruk i popraw ilości"_s);
        // Nothing is changed in the count.
        QCOMPARE(report.summary.amount, u"8500"_s);
        QCOMPARE(report.data.items.first().amount, u"850"_s);
    }
};

QTEST_GUILESS_MAIN(TestPrintedTotals)
#include "test_printedtotals.moc"
