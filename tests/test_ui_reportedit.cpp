/*
 * Drives the report editing dialog as an operator would, by clicks, keys and cell edits, and
 * checks what it shows, what it writes to the report, and which change texts and result it hands
 * back. A data function builds a TCalculating, runDialog shows it modally with a test body acting
 * on the live widgets, and the body copies what it sees into locals that are compared after the
 * dialog returns. Messages and file choices go through TDialogs, so answers have to be queued
 * before the click that raises the question. TDialogs, the default locale and the clock are shared
 * by the whole process, which is why init, cleanup and a scope guard put them back.
 */
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "model/countingresult.h"
#include "storage/dbconnection.h"
#include "storage/reportstore.h"
#include "ui/dialogs.h"
#include "ui/reporteditdialog.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QSqlQueryModel>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QtTest>

#include "testsupport.h"
#include "windowsupport.h"

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

// QTest::addColumn and QFETCH carry their values in a QVariant, so a type used as a data column
// has to be known to Qt's meta-type system.
Q_DECLARE_METATYPE(TCalculating)
Q_DECLARE_METATYPE(QList<QKeyCombination>)

namespace {

using Serials = QList<TCalculatingSerialNo>;

// These texts are compared character by character with what the dialog shows or appends to the
// change list, so a new wording in the dialog needs the same new wording here.
const QString kDirectionMissing = u"Zaznacz typ operacji - wpłata lub wypłata."_s;
const QString kCheckValues = u"Sprawdź poprawność wprowadzonych wartości"_s;
const QString kExported = u"Raport został pomyślnie zapisany do pliku."_s;
const QString kNoSerials = u"Ten raport nie posiada numerów seryjnych banknotów."_s;
const QString kExportChange = u"Wyeksportowano do pliku numery seryjne"_s;
const QString kCreated = u"Utworzenie raportu"_s;

// Counts and amounts are strings because the report keeps them as text. Amounts here use a decimal
// point ("150.50"), while the grid shows them with a comma ("150,50").
TCalculatingDenomItem line(const QString& denom, const QString& fit, const QString& unfit, const QString& amount)
{
    return testsupport::denomLine(denom, fit, unfit, amount);
}

// 10 x 50 and 2 x 100: 700 in all, with two serial numbers and a note.
TCalculating cashCount(qint32 id = 0, qint32 direction = -1)
{
    // Id 0 stands for a count not stored yet, and any other id used here for a stored report.
    // Direction 0 is pay-in, 1 is pay-out and -1 means none was chosen.
    TCalculating c = testsupport::dialogCount(id, direction);
    // The fields run number, denomination, currency. The dialog's grid and the exported file use
    // the reverse order: currency, denomination, number.
    c.serialNo = {TCalculatingSerialNo{u"AB1234567"_s, u"100"_s, u"PLN"_s},
                  TCalculatingSerialNo{u"CD7654321"_s, u"50"_s, u"PLN"_s}};
    c.note = u"kasa 2"_s;
    return c;
}

TCalculating voucherCount()
{
    // A stored pay-in (id 17, direction 0) turned into a voucher count by its mode and its BON
    // line. The amount 150.50 does not follow from the count of 3, because a BON line has no face
    // value to multiply by.
    TCalculating c = cashCount(17, 0);
    c.data.mode = u"Sodexo"_s;
    c.data.items = {line(u"BON"_s, u"3"_s, u"0"_s, u"150.50"_s)};
    // A voucher number comes without denomination and currency, which is the case the export test
    // needs for a file of bare numbers.
    c.serialNo = {TCalculatingSerialNo{u"123456789012345678901234567890"_s, QString(), QString()}};
    return c;
}

QStringList journalLines()
{
    return testsupport::journalEntries();
}

// Runs the dialog with body acting on it while it is shown; the modal result is whatever the dialog holds
// when the body returns (0 while it is still open).
int runDialog(TfrmReportEdit& dlg, TCalculating& report, bool readOnly, QStringList& changes,
              const std::function<void(TfrmReportEdit&)>& body)
{
    // The lambda holds dlg and body by reference. That works because ShowReportDetails runs it
    // before this function returns.
    TDialogs::setModalScript([&dlg, &body](QDialog* shown) {
        // If some other dialog comes up first, body must not act on it. The warning and mrNone let
        // the test go on to fail at its own comparisons instead of driving the wrong window.
        if (shown != &dlg) {
            qWarning("an unexpected dialog was shown");
            return int(mrNone);
        }
        body(dlg);
        return dlg.result();
    });
    // Report and changes go in by reference and are updated while the dialog is open, so a body
    // can read report.direction or the collected changes between two clicks.
    return dlg.ShowReportDetails(report, readOnly, changes);
}

void click(QPushButton* button)
{
    // A real press and release is sent, so a checkable button toggles and a disabled one ignores
    // it, just as under the operator's mouse.
    QTest::mouseClick(button, Qt::LeftButton);
}

void setCount(TfrmReportEdit& dlg, int row, int column, const QString& text)
{
    // Setting the text fires itemChanged just as a finished edit does, without opening an editor,
    // so it works whatever the edit triggers are. Text equal to the old one fires nothing. The
    // path through a real editor is covered by typedCorrection.
    dlg.sgDenoms->item(row, column)->setText(text);
}

QStringList rowTexts(const QTableWidget* grid, int row)
{
    // Every cell of the row must hold an item, since item() returns null for a cell that was never
    // set and the text is read without a check.
    QStringList texts;
    for (int column = 0; column < grid->columnCount(); ++column)
        texts.append(grid->item(row, column)->text());
    return texts;
}

// Puts the fields in the grid's column order, so a row can be checked twice: as shown (rowTexts,
// "600,00") and as stored (here, "600").
QStringList lineTexts(const TCalculatingDenomItem& item)
{
    return {item.denom, item.fit, item.unfit, item.amount};
}

} // namespace

// The log directory lives as long as the test object, because the journal opened in initTestCase
// serves all the tests. FDir is replaced before each test function and data row.
class TestUiReportEdit : public QObject
{
    Q_OBJECT

    QTemporaryDir FLogDir;
    // Held by pointer so that init can swap in a new directory; destroying the old one deletes its
    // files.
    std::unique_ptr<QTemporaryDir> FDir;

private slots:
    void initTestCase()
    {
        // The fixed moment passed here is the one changesHistory restores as the clock's present
        // time when it is done.
        QVERIFY(testsupport::openWindowFixture(FLogDir.path(), false, testsupport::dialogCountSeen()));
    }

    void cleanupTestCase() { testsupport::closeWindowFixture(); }

    void init()
    {
        // Some rows queue an answer that no question takes, for example "stored report, Escape".
        // It must not be left to answer a question in the next row.
        TDialogs::reset();
        // A fresh directory per row matters to the export test, which checks that numery.csv does
        // not exist after a cancelled or empty export.
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
    }

    // Runs even after a failed comparison has left the test early, so the foreign locales of
    // amountLabel cannot leak into later tests.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void fillsFromTheReport_data();
    void fillsFromTheReport();
    void fillFailureIsNotShown();
    void amountLabel_data();
    void amountLabel();
    void directionButtons();
    void focusReturns_data();
    void focusReturns();
    void directionWords_data();
    void directionWords();
    void noteKeys_data();
    void noteKeys();
    void sameKeysSameDirection_data();
    void sameKeysSameDirection();
    void directionShown_data();
    void directionShown();
    void discardingANewCountAsks_data();
    void discardingANewCountAsks();
    void corrections_data();
    void corrections();
    void typedCorrection_data();
    void typedCorrection();
    void confirmation_data();
    void confirmation();
    void confirmWithoutDirectionStaysOpen_data();
    void confirmWithoutDirectionStaysOpen();
    void readOnlyCannotConfirm();
    void readOnlyKeysKeepTheDirection_data();
    void readOnlyKeysKeepTheDirection();
    void reprintWarning_data();
    void reprintWarning();
    void reopenStartsClean();
    void exportSerialNumbers_data();
    void exportSerialNumbers();
    void changesHistory();
    void workAreaHeight_data();
    void workAreaHeight();
};

void TestUiReportEdit::fillsFromTheReport_data()
{
    // The id decides the window caption, while title and mode decide the heading line. The rows
    // vary the two groups separately.
    QTest::addColumn<qint32>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("titleLine");

    // The printed title "RAPORT" is the heading itself and is not said twice.
    QTest::newRow("new count") << 0 << u"RAPORT"_s << u"MANUAL"_s << u"Dodawanie nowego raportu"_s
                               << u"RAPORT / MANUAL"_s;
    QTest::newRow("stored report") << 17 << u"RAPORT"_s << u"MANUAL"_s << u"Edycja raportu"_s << u"RAPORT / MANUAL"_s;
    // "Raport" is recognised as the plain heading despite its letter case, so it yields "RAPORT /
    // MIX" rather than a second line.
    QTest::newRow("title in small letters")
        << 0 << u"Raport"_s << u"MIX"_s << u"Dodawanie nowego raportu"_s << u"RAPORT / MIX"_s;
    QTest::newRow("no mode") << 0 << u"RAPORT"_s << QString() << u"Dodawanie nowego raportu"_s << u"RAPORT"_s;
    // A missing title gives the same heading as the title "RAPORT".
    QTest::newRow("no title") << 0 << QString() << u"MANUAL"_s << u"Dodawanie nowego raportu"_s << u"RAPORT / MANUAL"_s;
    // Any other title goes on a line of its own below the heading, and the mode follows it there
    // instead of following "RAPORT".
    QTest::newRow("a title of its own") << 0 << u"WPLATA"_s << u"MIX"_s << u"Dodawanie nowego raportu"_s
                                        << u"RAPORT\nWPLATA / MIX"_s;
    // Without a mode the blank after the title stays, giving "WPLATA " with a trailing space,
    // whereas the plain heading in the "no mode" row ends without one.
    QTest::newRow("a title of its own, no mode: plain blank")
        << 0 << u"WPLATA"_s << QString() << u"Dodawanie nowego raportu"_s << u"RAPORT\nWPLATA "_s;
}

void TestUiReportEdit::fillsFromTheReport()
{
    QFETCH(qint32, id);
    QFETCH(QString, title);
    QFETCH(QString, mode);
    QFETCH(QString, caption);
    QFETCH(QString, titleLine);

    // Direction 0 is set from the start, so the untouched report can be compared with its copy at
    // the end to show that opening and cancelling writes nothing into it.
    TCalculating report = cashCount(id, 0);
    report.title.title = title;
    report.data.mode = mode;
    const TCalculating original = report;
    QStringList changes;
    TfrmReportEdit dlg;

    QString shownCaption;
    QString shownTitle;
    QStringList device;
    QList<QStringList> denoms;
    QList<QStringList> serials;
    QString amount;
    QString note;
    // The starting values of this flag and of tab are the opposite of what is expected, so a body
    // that never ran cannot pass.
    bool readOnlyLabel = true;
    int tab = -1;
    // A new count is discarded only after the operator says so.
    if (id == 0)
        TDialogs::queueAnswer(mrYes);
    const int result = runDialog(dlg, report, false, changes, [&](TfrmReportEdit& d) {
        shownCaption = d.windowTitle();
        shownTitle = d.lbTitle->text();
        device = {d.edMachineId->text(), d.edUser->text(), d.edDate->text(), d.edTime->text()};
        // QVERIFY inside the lambda leaves only the lambda. The failure is still recorded, but the
        // dialog is then not cancelled and the result comparison below fails as well.
        QVERIFY(!d.edMachineId->isEnabled());
        for (int row = 0; row < d.sgDenoms->rowCount(); ++row)
            denoms.append(rowTexts(d.sgDenoms, row));
        for (int row = 0; row < d.sgSerialNo->rowCount(); ++row)
            serials.append(rowTexts(d.sgSerialNo, row));
        amount = d.lbAmount->text();
        note = d.mmNote->toPlainText();
        readOnlyLabel = d.lbReadOnly->isVisible();
        tab = d.pcDetails->currentIndex();
        click(d.btCancel);
    });

    QCOMPARE(result, int(mrCancel));
    // The single message for a new count is the question whether to discard it; a stored report
    // closes without one.
    QCOMPARE(TDialogs::shownMessages().size(), id == 0 ? 1 : 0);
    QCOMPARE(shownCaption, caption);
    // The computer's date in the machine's order (year first here), one form in the dialog.
    QCOMPARE(shownTitle, titleLine + u"\nData komputera: 2019-05-30 10:15:09"_s);
    // The time 10:15:02 belongs to the count itself and differs from the computer's 10:15:09 in
    // the title, so a mix-up of the two would show.
    QCOMPARE(device, (QStringList{u"0001"_s, u"07"_s, u"2019-05-30"_s, u"10:15:02"_s}));
    // Amounts as the operator reads them; counts as printed.
    QCOMPARE(denoms,
             (QList<QStringList>{{u"50"_s, u"10"_s, u"0"_s, u"500,00"_s}, {u"100"_s, u"2"_s, u"1"_s, u"200,00"_s}}));
    QCOMPARE(serials, (QList<QStringList>{{u"PLN"_s, u"100"_s, u"AB1234567"_s}, {u"PLN"_s, u"50"_s, u"CD7654321"_s}}));
    // 10 x 50 + 2 x 100 = 700. The one rejected note in the 100 row appears in the grid but is not
    // part of the sum.
    QCOMPARE(amount, u"Kwota operacji: 700,00 PLN"_s);
    QCOMPARE(note, u"kasa 2"_s);
    QVERIFY(!readOnlyLabel);
    QCOMPARE(tab, 0);
    // Nothing is editable in the serial-number grid: its edits could never reach the report.
    QCOMPARE(dlg.sgSerialNo->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(changes.isEmpty());
    // Compares the whole report, so a field reformatted for display and written back by mistake
    // would be caught.
    QCOMPARE(report, original);
}

void TestUiReportEdit::fillFailureIsNotShown()
{
    // "BON" outside a voucher count cannot be valued, so the dialog cannot be filled.
    TCalculating report = cashCount(17, 0);
    // The mode stays that of a cash count, so this third line makes the total fail while the first
    // two are valid.
    report.data.items.append(line(u"BON"_s, u"1"_s, u"0"_s, u"20.00"_s));
    QStringList changes;
    TfrmReportEdit dlg;
    bool shown = false;
    // The journal is shared by all tests in the run, so only the entries written after this
    // position belong to this opening.
    const qsizetype mark = journalLines().size();

    const int result = runDialog(dlg, report, false, changes, [&](TfrmReportEdit&) { shown = true; });

    // The failure does not escape as an exception: ShowReportDetails returns mrNone, the body
    // never runs, and the journal gets a single error entry naming the method that failed.
    QCOMPARE(result, int(mrNone));
    QVERIFY(!shown);
    QVERIFY(changes.isEmpty());
    const QStringList logged = journalLines().mid(mark);
    QCOMPARE(logged.size(), qsizetype(1));
    QVERIFY2(logged.first().startsWith(u"[Error  ] TfrmReportEdit.ShowReportDetails - "_s), qPrintable(logged.first()));
    QVERIFY(logged.first().contains(u"TCalculatingData.TotalAmmount"_s));
}

void TestUiReportEdit::amountLabel_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<TCalculating>("report");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("cells"); // the line amounts in the grid

    TCalculating large = cashCount();
    // 6172 x 200 = 1 234 400, and the second line adds 100, so both the cell and the total 1 234
    // 500 need two group separators.
    large.data.items = {line(u"200"_s, u"6172"_s, u"0"_s, u"1234400"_s), line(u"100"_s, u"1"_s, u"0"_s, u"100"_s)};
    TCalculating euro = cashCount();
    euro.data.currency = u"EUR"_s;
    euro.data.items = {line(u"50"_s, u"17"_s, u"0"_s, u"850"_s)};
    TCalculating vouchers = voucherCount();
    // The empty rejected count must not stop the line from being shown, and the amount is taken
    // from the line as it stands.
    vouchers.data.items = {line(u"BON"_s, u"480"_s, QString(), u"25000.50"_s)};

    // Always the Polish form with the count's unit, whatever the desktop's locale.
    QTest::newRow("cash") << QLocale::c() << cashCount() << u"Kwota operacji: 700,00 PLN"_s
                          << QStringList{u"500,00"_s, u"200,00"_s};
    QTest::newRow("euro pay-out") << QLocale::c() << euro << u"Kwota operacji: 850,00 EUR"_s
                                  << QStringList{u"850,00"_s};
    QTest::newRow("vouchers") << QLocale::c() << voucherCount() << u"Kwota operacji: 150,50 BON"_s
                              << QStringList{u"150,50"_s};
    QTest::newRow("vouchers, grouped") << QLocale(QLocale::Polish, QLocale::Poland) << vouchers
                                       << u"Kwota operacji: 25 000,50 BON"_s << QStringList{u"25 000,50"_s};
    // An English desktop would write 1,234,500.00, so this row fails if the amount is formatted
    // with the default locale.
    QTest::newRow("thousands grouped") << QLocale(QLocale::English, QLocale::UnitedStates) << large
                                       << u"Kwota operacji: 1 234 500,00 PLN"_s
                                       << QStringList{u"1 234 400,00"_s, u"100,00"_s};
}

void TestUiReportEdit::amountLabel()
{
    QFETCH(QLocale, locale);
    QFETCH(TCalculating, report);
    QFETCH(QString, expected);
    QFETCH(QStringList, cells);

    // Has to come before the dialog is built, because widgets take over the default locale when
    // they are created.
    QLocale::setDefault(locale);
    QStringList changes;
    TfrmReportEdit dlg;
    QString shown;
    QString amountColumn;
    QStringList shownCells;
    // The body reads and returns without closing anything. The result is mrNone then and of no
    // interest here.
    runDialog(dlg, report, false, changes, [&](TfrmReportEdit& d) {
        shown = d.lbAmount->text();
        amountColumn = d.sgDenoms->horizontalHeaderItem(TfrmReportEdit::colAmount)->text();
        for (int row = 0; row < d.sgDenoms->rowCount(); ++row)
            shownCells << d.sgDenoms->item(row, TfrmReportEdit::colAmount)->text();
    });
    QCOMPARE(shown, expected);
    // The unit is cut from the expected label as the text after its last space: "Kwota operacji:
    // 700,00 PLN" gives "PLN", so the column header must read "Kwota (PLN)".
    QCOMPARE(shownCells, cells);
    // The column of line amounts names the same unit.
    QCOMPARE(amountColumn, u"Kwota (%1)"_s.arg(expected.section(u' ', -1)));
}

void TestUiReportEdit::directionButtons()
{
    // One dialog serves all the openings below, so a button left checked by one direction would
    // show up in the next.
    TfrmReportEdit dlg;
    QStringList changes;
    const auto pressed = [&dlg] { return QList<bool>{dlg.btPayIn->isChecked(), dlg.btPayOut->isChecked()}; };

    // The value 5 is neither pay-in nor pay-out. It must leave both buttons released, like -1,
    // rather than fall through to one of them.
    for (const qint32 direction : {-1, 0, 1, 5}) {
        TCalculating report = cashCount(17, direction);
        QList<bool> shown;
        runDialog(dlg, report, false, changes, [&](TfrmReportEdit&) { shown = pressed(); });
        QCOMPARE(shown, (QList<bool>{direction == 0, direction == 1}));
    }

    TCalculating report = cashCount(17, 0);
    QList<QList<bool>> states;
    QList<qint32> directions;
    // Reads report.direction inside the body because the buttons write it at once, without waiting
    // for confirmation.
    runDialog(dlg, report, false, changes, [&](TfrmReportEdit& d) {
        click(d.btPayOut); // the other one is released
        states.append(pressed());
        directions.append(report.direction);
        click(d.btPayOut); // releasing changes nothing else
        states.append(pressed());
        directions.append(report.direction);
        click(d.btPayIn);
        states.append(pressed());
        directions.append(report.direction);
    });
    QCOMPARE(states, (QList<QList<bool>>{{false, true}, {false, false}, {true, false}}));
    // After the second click no button is checked, yet the direction is still 1. Whoever needs to
    // know whether a direction is chosen must therefore ask the buttons, not the report.
    QCOMPARE(directions, (QList<qint32>{1, 1, 0}));
}

void TestUiReportEdit::corrections_data()
{
    // Each row edits one cell of the first line and states the outcome three times: the grid row,
    // the report's line and the total label. They can differ on purpose.
    QTest::addColumn<TCalculating>("report");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("row");       // the grid row afterwards
    QTest::addColumn<QStringList>("lineAfter"); // the report's line afterwards
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QStringList>("messages");

    const int fit = TfrmReportEdit::colFit;
    const int unfit = TfrmReportEdit::colUnfit;
    // 12 x 50 = 600 for the line, and with the untouched 2 x 100 the total goes from 700 to 800.
    QTest::newRow("accepted 10 to 12") << cashCount() << fit << u"12"_s
                                       << QStringList{u"50"_s, u"12"_s, u"0"_s, u"600,00"_s}
                                       << QStringList{u"50"_s, u"12"_s, u"0"_s, u"600"_s}
                                       << u"Kwota operacji: 800,00 PLN"_s << QStringList();
    // Rejected notes are recorded in the line but carry no value, so the line stays at 500 and the
    // total at 700.
    QTest::newRow("rejected only") << cashCount() << unfit << u"3"_s
                                   << QStringList{u"50"_s, u"10"_s, u"3"_s, u"500,00"_s}
                                   << QStringList{u"50"_s, u"10"_s, u"3"_s, u"500"_s} << u"Kwota operacji: 700,00 PLN"_s
                                   << QStringList();
    // Text that is not a number is replaced by 0 in the cell too, so the operator sees what was
    // stored. The total falls to the 200 of the other line.
    QTest::newRow("abc counts as 0") << cashCount() << fit << u"abc"_s
                                     << QStringList{u"50"_s, u"0"_s, u"0"_s, u"0,00"_s}
                                     << QStringList{u"50"_s, u"0"_s, u"0"_s, u"0"_s} << u"Kwota operacji: 200,00 PLN"_s
                                     << QStringList();
    QTest::newRow("negative count is no count: 0")
        << cashCount() << fit << u"-3"_s << QStringList{u"50"_s, u"0"_s, u"0"_s, u"0,00"_s}
        << QStringList{u"50"_s, u"0"_s, u"0"_s, u"0"_s} << u"Kwota operacji: 200,00 PLN"_s << QStringList();
    QTest::newRow("negative rejects: 0") << cashCount() << unfit << u"-1"_s
                                         << QStringList{u"50"_s, u"10"_s, u"0"_s, u"500,00"_s}
                                         << QStringList{u"50"_s, u"10"_s, u"0"_s, u"500"_s}
                                         << u"Kwota operacji: 700,00 PLN"_s << QStringList();
    QTest::newRow("leading zero: the cell keeps it, the report gets the number")
        << cashCount() << fit << u"07"_s << QStringList{u"50"_s, u"07"_s, u"0"_s, u"350,00"_s}
        << QStringList{u"50"_s, u"7"_s, u"0"_s, u"350"_s} << u"Kwota operacji: 550,00 PLN"_s << QStringList();
    // 250 x 50 = 12500 goes into the report without grouping. Only the displayed forms, line and
    // total, get the separator.
    QTest::newRow("thousands apart in the cell")
        << cashCount() << fit << u"250"_s << QStringList{u"50"_s, u"250"_s, u"0"_s, u"12 500,00"_s}
        << QStringList{u"50"_s, u"250"_s, u"0"_s, u"12500"_s} << u"Kwota operacji: 12 700,00 PLN"_s << QStringList();
    TCalculating unreadable = cashCount();
    // An unreadable rejected count in the same row. The row is validated as a whole, so a good
    // accepted count cannot be stored next to it.
    unreadable.data.items[0].unfit = u"?"_s;
    // The typed 12 stays visible in the cell while the report keeps 10 and both amounts keep their
    // old values. The grid and the report differ until the row is made valid.
    QTest::newRow("other count of the row unreadable: warning, nothing changes")
        << unreadable << fit << u"12"_s << QStringList{u"50"_s, u"12"_s, u"?"_s, u"500,00"_s}
        << QStringList{u"50"_s, u"10"_s, u"?"_s, u"500"_s} << u"Kwota operacji: 700,00 PLN"_s
        << QStringList{kCheckValues};
    // With no face value there is nothing to work out a new amount from, so the line keeps 3 and
    // 150.50 although the cell shows 5.
    QTest::newRow("voucher line cannot be corrected")
        << voucherCount() << fit << u"5"_s << QStringList{u"BON"_s, u"5"_s, u"0"_s, u"150,50"_s}
        << QStringList{u"BON"_s, u"3"_s, u"0"_s, u"150.50"_s} << u"Kwota operacji: 150,50 BON"_s
        << QStringList{kCheckValues};
    // The cell is tidied before the line is worked out: "abc" becomes "0" first, and the warning
    // follows because it is a BON line.
    QTest::newRow("voucher line: abc still becomes 0")
        << voucherCount() << unfit << u"abc"_s << QStringList{u"BON"_s, u"3"_s, u"0"_s, u"150,50"_s}
        << QStringList{u"BON"_s, u"3"_s, u"0"_s, u"150.50"_s} << u"Kwota operacji: 150,50 BON"_s
        << QStringList{kCheckValues};
}

void TestUiReportEdit::corrections()
{
    QFETCH(TCalculating, report);
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(QStringList, row);
    QFETCH(QStringList, lineAfter);
    QFETCH(QString, amount);
    QFETCH(QStringList, messages);

    // Kept apart because a correction changes lines and label but must leave the summary alone.
    const TCalculatingSummary summary = report.summary;
    QStringList changes;
    TfrmReportEdit dlg;
    QStringList shownRow;
    QString shownAmount;
    runDialog(dlg, report, false, changes, [&](TfrmReportEdit& d) {
        // The dialog reacts inside this call, so the row and label can be read on the next lines
        // without running the event loop.
        setCount(d, 0, column, typed);
        shownRow = rowTexts(d.sgDenoms, 0);
        shownAmount = d.lbAmount->text();
    });

    QCOMPARE(shownRow, row);
    QCOMPARE(lineTexts(report.data.items.first()), lineAfter);
    QCOMPARE(shownAmount, amount);
    QCOMPARE(TDialogs::shownTexts(), messages);
    // The printed totals stay what the machine printed.
    QCOMPARE(report.summary, summary);
}

void TestUiReportEdit::typedCorrection_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("editable") << false;
    QTest::newRow("read-only") << true;
}

// Goes through the cell's real editor, which setCount bypasses. This is what shows that read-only
// mode keeps the keyboard out of the grid.
void TestUiReportEdit::typedCorrection()
{
    QFETCH(bool, readOnly);
    TCalculating report = cashCount(17, 0);
    QStringList changes;
    TfrmReportEdit dlg;
    bool editing = false;
    bool noteReadOnly = false;
    runDialog(dlg, report, readOnly, changes, [&](TfrmReportEdit& d) {
        d.sgDenoms->setCurrentCell(0, TfrmReportEdit::colFit);
        // F2 opens the editor of the current cell if editing is allowed. In read-only mode no
        // editor appears, and the typing below is skipped.
        QTest::keyClick(d.sgDenoms, Qt::Key_F2);
        auto* editor = d.sgDenoms->viewport()->findChild<QLineEdit*>();
        editing = editor && editor->isVisible();
        if (editing) {
            editor->selectAll();
            QTest::keyClicks(editor, u"12"_s);
            // The delegate commits an editor on Return through a queued call.
            QSignalSpy committed(d.sgDenoms, &QTableWidget::itemChanged);
            // The spy is created before this key, otherwise the change could be missed. Waiting
            // for it is needed because the report is not updated until the queued commit has run.
            QTest::keyClick(editor, Qt::Key_Return);
            QVERIFY(committed.wait());
        }
        noteReadOnly = d.mmNote->isReadOnly();
    });

    QCOMPARE(editing, !readOnly);
    QCOMPARE(report.data.items.first().fit, readOnly ? u"10"_s : u"12"_s);
    // The note follows the same switch as the grid, so both ways of changing the report by hand
    // are closed together.
    QCOMPARE(noteReadOnly, readOnly);
}

void TestUiReportEdit::confirmation_data()
{
    QTest::addColumn<qint32>("id");
    QTest::addColumn<qint32>("direction");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("choose"); // "in", "out" or nothing
    QTest::addColumn<bool>("editNote");
    QTest::addColumn<QString>("newNote");
    QTest::addColumn<QString>("fit50"); // typed as the accepted count of the 50 line, or nothing
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<qint32>("directionAfter");
    QTest::addColumn<QString>("noteAfter");

    // The expected change texts are what the dialog appends when it closes with mrOk; they
    // describe the difference from the report as it was opened.
    const QString typeChange = u"typ operacji: z wpłata na wypłata"_s;
    const QString countChange = u"zmiana ilości nominału 50 przeliczone z 10 na 12"_s;
    // For a new count there is no earlier state to compare with, so the correction from 10 to 12
    // is stored but not listed; the creation text stands alone.
    QTest::newRow("new count corrected: creation only") << 0 << -1 << u"kasa 2"_s << u"in"_s << false << QString()
                                                        << u"12"_s << QStringList{kCreated} << 0 << u"kasa 2"_s;
    QTest::newRow("stored pay-in switched to pay-out") << 17 << 0 << u"kasa 2"_s << u"out"_s << false << QString()
                                                       << QString() << QStringList{typeChange} << 1 << u"kasa 2"_s;
    // A stored report whose direction is -1 is described as going from "nieznana", so the change
    // text still names both ends.
    QTest::newRow("stored without direction gets one")
        << 17 << -1 << u"kasa 2"_s << u"in"_s << false << QString() << QString()
        << QStringList{u"typ operacji: z nieznana na wpłata"_s} << 0 << u"kasa 2"_s;
    // The new spelling is stored, but a difference in letter case alone does not count as a change
    // worth listing.
    QTest::newRow("note in other letter case only")
        << 17 << 0 << u"kasa 2"_s << QString() << true << u"KASA 2"_s << QString() << QStringList() << 0 << u"KASA 2"_s;
    QTest::newRow("note rewritten") << 17 << 0 << u"kasa 2"_s << QString() << true << u"kasa 3"_s << QString()
                                    << QStringList{u"uwagi"_s} << 0 << u"kasa 3"_s;
    // A plain text editor hands its text back with bare LF line ends. An untouched note must keep
    // its CR LF and must not be taken for an edited one.
    QTest::newRow("untouched note with CR LF") << 17 << 0 << u"kasa\r\n2"_s << QString() << false << QString()
                                               << QString() << QStringList() << 0 << u"kasa\r\n2"_s;
    // Tabs, line breaks and spaces at the end are cut before storing, so "kasa 3" followed by
    // blanks is stored as "kasa 3".
    QTest::newRow("blanks after the note dropped") << 17 << 0 << u"kasa 2"_s << QString() << true << u"kasa 3\t\n\n "_s
                                                   << QString() << QStringList{u"uwagi"_s} << 0 << u"kasa 3"_s;
    // The comparison uses the trimmed text, so blanks alone are neither stored nor listed as a
    // change.
    QTest::newRow("blanks added after an untouched note")
        << 17 << 0 << u"kasa 2"_s << QString() << true << u"kasa 2\n\t"_s << QString() << QStringList() << 0
        << u"kasa 2"_s;
    QTest::newRow("stored count corrected") << 17 << 0 << u"kasa 2"_s << QString() << false << QString() << u"12"_s
                                            << QStringList{countChange} << 0 << u"kasa 2"_s;
    // The list has a fixed order: direction, note, then counts. It does not depend on the order in
    // which the operator made the changes.
    QTest::newRow("everything, in order") << 17 << 0 << u"kasa 2"_s << u"out"_s << true << u"inna"_s << u"12"_s
                                          << QStringList{typeChange, u"uwagi"_s, countChange} << 1 << u"inna"_s;
}

void TestUiReportEdit::confirmation()
{
    QFETCH(qint32, id);
    QFETCH(qint32, direction);
    QFETCH(QString, note);
    QFETCH(QString, choose);
    QFETCH(bool, editNote);
    QFETCH(QString, newNote);
    QFETCH(QString, fit50);
    QFETCH(QStringList, changes);
    QFETCH(qint32, directionAfter);
    QFETCH(QString, noteAfter);

    TCalculating report = cashCount(id, direction);
    report.note = note;
    // The list starts with a text of the caller's, which must survive in first place: the dialog
    // appends to the list and never clears it.
    QStringList collected{u"earlier text"_s};
    TfrmReportEdit dlg;
    bool closed = false;
    const int result = runDialog(dlg, report, false, collected, [&](TfrmReportEdit& d) {
        // An empty choose leaves the direction as the report came in, which is enough to confirm a
        // stored report that already has one.
        if (choose == u"in"_s)
            click(d.btPayIn);
        else if (choose == u"out"_s)
            click(d.btPayOut);
        if (editNote)
            d.mmNote->setPlainText(newNote);
        if (!fit50.isEmpty())
            setCount(d, 0, TfrmReportEdit::colFit, fit50);
        click(d.btAccept);
        closed = !d.isVisible();
    });

    QCOMPARE(result, int(mrOk));
    QVERIFY(closed);
    QCOMPARE(collected, QStringList{u"earlier text"_s} + changes);
    QCOMPARE(report.direction, directionAfter);
    QCOMPARE(report.note, noteAfter);
    // The count must reach the report itself, not just the change text; without a correction the
    // original 10 has to be there.
    QCOMPARE(report.data.items.first().fit, fit50.isEmpty() ? u"10"_s : fit50);
    QVERIFY(TDialogs::shownTexts().isEmpty());
}

using Keys = QList<QKeyCombination>;

void TestUiReportEdit::directionWords_data()
{
    QTest::addColumn<TCalculating>("report");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("cash") << cashCount() << QStringList{u"Wpłata gotówki"_s, u"Wypłata gotówki"_s};
    QTest::newRow("vouchers") << voucherCount() << QStringList{u"Wpłata bonów"_s, u"Wypłata bonów"_s};
}

// Vouchers are not offered as cash; the dialog reused for a cash count says cash again.
void TestUiReportEdit::directionWords()
{
    QFETCH(TCalculating, report);
    QFETCH(QStringList, buttons);
    TfrmReportEdit dlg;
    QStringList shown;
    // The voucher count comes first so that the cash row runs on a dialog that has already said
    // "bonów". The loop works on copies, and only the texts of the second opening are compared.
    for (TCalculating count : {voucherCount(), report}) {
        QStringList changes;
        shown.clear();
        runDialog(dlg, count, true, changes, [&](TfrmReportEdit& d) {
            shown = {d.btPayIn->text(), d.btPayOut->text()};
            // The tooltip repeats the button's words, so it has to change together with them.
            QVERIFY(d.btPayIn->toolTip().startsWith(shown.first()));
        });
    }
    QCOMPARE(shown, buttons);
}

void TestUiReportEdit::focusReturns_data()
{
    QTest::addColumn<bool>("fromOtherWindow");
    QTest::addColumn<bool>("confirm");
    QTest::newRow("discarded, opened from the main window") << false << false;
    QTest::newRow("confirmed, opened from the main window") << false << true;
    QTest::newRow("discarded, opened from the search hits") << true << false;
    QTest::newRow("confirmed, opened from the search hits") << true << true;
}

// Closed either way, the dialog gives the keyboard back to the control it was opened from, in whichever window.
void TestUiReportEdit::focusReturns()
{
    QFETCH(bool, fromOtherWindow);
    QFETCH(bool, confirm);

    QWidget mainWindow;
    auto* grid = new QTableWidget(3, 3, &mainWindow);
    mainWindow.resize(600, 400);
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    QWidget hits;
    auto* hitsGrid = new QTableWidget(2, 2, &hits);
    if (fromOtherWindow) {
        hits.resize(300, 200);
        hits.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hits));
        hits.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&hits));
        hitsGrid->setFocus();
    } else {
        mainWindow.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&mainWindow));
        grid->setFocus();
    }
    QWidget* origin = fromOtherWindow ? static_cast<QWidget*>(hitsGrid) : grid;
    // Focus arrives through window system events, so the comparison is retried. The test means
    // nothing unless the origin really has the keyboard before the dialog opens.
    QTRY_COMPARE(QApplication::focusWidget(), origin);

    // The main window is the parent even when the hits window has the focus, so those rows show
    // that the keyboard goes back to the origin and not simply to the parent.
    TfrmReportEdit dlg(&mainWindow);
    // A new count with its direction already set: it can be confirmed at once, while cancelling it
    // raises the question answered in the body.
    TCalculating report = cashCount(0, 0);
    QStringList changes;
    const int result = runDialog(dlg, report, false, changes, [&](TfrmReportEdit& d) {
        d.activateWindow();
        // The dialog must really have taken the activation away; otherwise the origin would never
        // lose the focus and the check at the end would prove nothing.
        QVERIFY(QTest::qWaitForWindowActive(&d));
        if (confirm) {
            click(d.btAccept);
        } else {
            TDialogs::queueAnswer(mrYes);
            click(d.btCancel);
        }
    });
    QCOMPARE(result, confirm ? int(mrOk) : int(mrCancel));
    QTRY_COMPARE(QApplication::focusWidget(), origin);
    // Checks the window as well as the control, since the right window has to be in front for the
    // keyboard to be of use.
    QCOMPARE(QApplication::activeWindow(), origin->window());
}

void TestUiReportEdit::noteKeys_data()
{
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<bool>("noteKeepsFocus");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("noteAfter");
    // Rows that end in mrNone are checked for where the focus is, and rows that end in mrOk for
    // the stored note.
    QTest::newRow("Tab moves on") << Keys{Qt::Key_A, Qt::Key_Tab} << false << int(mrNone) << u"kasa 2"_s;
    // Return adds a line break, b a letter, and the next Return another break, giving "kasa
    // 2\nb\n". Ctrl+Return confirms, and trimming drops the last break.
    QTest::newRow("Enter is a new line, Ctrl+Enter confirms")
        << Keys{Qt::Key_Return, Qt::Key_B, Qt::Key_Return, Qt::CTRL | Qt::Key_Return} << true << int(mrOk)
        << u"kasa 2\nb"_s;
    // The keypad key has its own key code and modifier, so it needs handling besides Ctrl+Return.
    // The typed space is trimmed away again.
    QTest::newRow("Ctrl+Enter on the keypad confirms")
        << Keys{Qt::Key_Space, QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Enter)} << true
        << int(mrOk) << u"kasa 2"_s;
}

// The note is a field among the others: Tab leaves it, and the count is confirmed without taking the hands off
// the keyboard.
void TestUiReportEdit::noteKeys()
{
    QFETCH(Keys, keys);
    QFETCH(bool, noteKeepsFocus);
    QFETCH(int, result);
    QFETCH(QString, noteAfter);

    TCalculating report = cashCount(17, 0);
    QStringList changes;
    TfrmReportEdit dlg;
    bool noteFocused = false;
    QString typed;
    const int shown = runDialog(dlg, report, false, changes, [&](TfrmReportEdit& d) {
        d.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        d.mmNote->setFocus();
        // Setting the focus does not put the cursor at the end, and the expected notes assume that
        // the keys are added after "kasa 2".
        d.mmNote->moveCursor(QTextCursor::End);
        for (const QKeyCombination key : keys) {
            // Looked up again before every key, because the previous key may have moved the focus,
            // as Tab does.
            QWidget* target = d.focusWidget() ? d.focusWidget() : &d;
            QTest::keyClick(target, key.key(), key.keyboardModifiers());
            // A confirming key hides the dialog, and no further key may be sent to it then.
            if (!d.isVisible())
                break;
        }
        noteFocused = d.focusWidget() == d.mmNote;
        typed = d.mmNote->toPlainText();
        // Closes a dialog that is still open without confirming and without the discard question,
        // leaving mrNone as the result.
        if (d.isVisible())
            d.done(mrNone);
    });
    // A Tab that ended up in the text instead of moving the focus would show here, whatever the
    // row expects otherwise.
    QVERIFY2(!typed.contains(u'\t'), qPrintable(typed));
    if (result == int(mrOk)) {
        QCOMPARE(shown, result);
        QCOMPARE(report.note, noteAfter);
    } else {
        QCOMPARE(noteFocused, noteKeepsFocus);
        QCOMPARE(shown, result);
    }
}

void TestUiReportEdit::sameKeysSameDirection_data()
{
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<qint32>("direction"); // -1: refused
    // The focus starts on btPayIn, so Tab leads to btPayOut, Space checks it and Enter confirms:
    // direction 1. Without the Tab the same keys give 0.
    QTest::newRow("Tab, Space, Enter") << Keys{Qt::Key_Tab, Qt::Key_Space, Qt::Key_Return} << 1;
    QTest::newRow("Space, Enter") << Keys{Qt::Key_Space, Qt::Key_Return} << 0;
    // Enter on the focused pay-in button must not choose it. With nothing checked the confirmation
    // is refused.
    QTest::newRow("Enter alone") << Keys{Qt::Key_Return} << -1;
    QTest::newRow("Alt+W, Enter") << Keys{Qt::ALT | Qt::Key_W, Qt::Key_Return} << 0;
    QTest::newRow("Alt+Y, Enter") << Keys{Qt::ALT | Qt::Key_Y, Qt::Key_Return} << 1;
    // The shortcut chooses and does not toggle: the second Alt+Y leaves pay-out checked, unlike a
    // second click on the button, which releases it.
    QTest::newRow("Alt+Y twice, Enter") << Keys{Qt::ALT | Qt::Key_Y, Qt::ALT | Qt::Key_Y, Qt::Key_Return} << 1;
    QTest::newRow("Alt+W, Alt+Y, Enter") << Keys{Qt::ALT | Qt::Key_W, Qt::ALT | Qt::Key_Y, Qt::Key_Return} << 1;
}

// The dialog is reused from count to count: whatever the last one left behind, the same keys on a new count give
// the same direction, or are refused, and never the opposite one.
void TestUiReportEdit::sameKeysSameDirection()
{
    QFETCH(Keys, keys);
    QFETCH(qint32, direction);

    TfrmReportEdit dlg;
    // Three rounds on one dialog: the first starts from a fresh dialog, the later two from
    // whatever the round before left checked and focused.
    for (int round = 0; round < 3; ++round) {
        TCalculating report = cashCount();
        QStringList changes;
        QString focusedAtStart;
        // Messages pile up within one test, so without this the second round would find the first
        // round's refusal as well as its own.
        TDialogs::clearShown();
        const int result = runDialog(dlg, report, false, changes, [&](TfrmReportEdit& d) {
            d.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&d));
            focusedAtStart = d.focusWidget() ? d.focusWidget()->objectName() : QString();
            for (const QKeyCombination key : keys) {
                QWidget* target = d.focusWidget() ? d.focusWidget() : &d;
                QTest::keyClick(target, key.key(), key.keyboardModifiers());
            }
            // Whatever stayed open: leave the focus where the operator would have left it for the next count.
            if (d.isVisible()) {
                // Moves the focus off the place where the keys left it, so the next round shows
                // that opening puts it back on btPayIn.
                QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
                // Closing through done skips the discard question. The expected messages of a
                // refused row therefore hold the missing direction and nothing else.
                d.done(mrCancel);
            }
        });
        QCOMPARE(focusedAtStart, u"btPayIn"_s);
        if (direction < 0) {
            QCOMPARE(result, int(mrCancel));
            QCOMPARE(TDialogs::shownTexts(), QStringList{kDirectionMissing});
        } else {
            QCOMPARE(result, int(mrOk));
            QCOMPARE(report.direction, direction);
        }
    }
}

void TestUiReportEdit::directionShown_data()
{
    QTest::addColumn<qint32>("direction");
    QTest::addColumn<QString>("text");
    // With no direction the label turns into an instruction naming both shortcuts, the ones that
    // sameKeysSameDirection presses.
    QTest::newRow("none") << -1 << u"wybierz: wpłata (Alt+W) czy wypłata (Alt+Y)"_s;
    QTest::newRow("pay-in") << 0 << u"WPŁATA"_s;
    QTest::newRow("pay-out") << 1 << u"WYPŁATA"_s;
}

// The direction is named beside the amount, and follows the buttons.
void TestUiReportEdit::directionShown()
{
    QFETCH(qint32, direction);
    QFETCH(QString, text);
    TCalculating report = cashCount(17, direction);
    QStringList changes;
    TfrmReportEdit dlg;
    QString opened;
    QString afterPayOut;
    QString afterRelease;
    runDialog(dlg, report, false, changes, [&](TfrmReportEdit& d) {
        opened = d.lbDirection->text();
        // In the pay-out row the button is already checked, and a click would release it instead.
        if (!d.btPayOut->isChecked())
            click(d.btPayOut);
        afterPayOut = d.lbDirection->text();
        click(d.btPayOut);
        afterRelease = d.lbDirection->text();
        d.done(mrCancel);
    });
    QCOMPARE(opened, text);
    QCOMPARE(afterPayOut, u"WYPŁATA"_s);
    // The label follows the buttons, not the report: report.direction is still 1 after the
    // release, yet the prompt to choose is back.
    QCOMPARE(afterRelease, u"wybierz: wpłata (Alt+W) czy wypłata (Alt+Y)"_s);
}

void TestUiReportEdit::discardingANewCountAsks_data()
{
    QTest::addColumn<qint32>("id");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("stillOpen");
    // Escape and the cancel button are both listed with both answers, because either way of
    // leaving must pass through the same question.
    QTest::newRow("new count, Escape, No") << 0 << true << int(mrNo) << true << true;
    QTest::newRow("new count, Escape, Yes") << 0 << true << int(mrYes) << true << false;
    QTest::newRow("new count, Anuluj, No") << 0 << false << int(mrNo) << true << true;
    QTest::newRow("new count, Anuluj, Yes") << 0 << false << int(mrYes) << true << false;
    // The queued No must go unused: a stored report loses nothing by closing, so it closes without
    // asking.
    QTest::newRow("stored report, Escape") << 17 << true << int(mrNo) << false << false;
}

void TestUiReportEdit::discardingANewCountAsks()
{
    QFETCH(qint32, id);
    QFETCH(bool, escape);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, stillOpen);
    TCalculating report = cashCount(id, -1);
    QStringList changes;
    TfrmReportEdit dlg;
    bool openAfter = false;
    TDialogs::queueAnswer(answer);
    const int result = runDialog(dlg, report, false, changes, [&](TfrmReportEdit& d) {
        if (escape)
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            click(d.btCancel);
        // Both conditions are needed, since a dialog could still be visible with a result already
        // set and about to close.
        openAfter = d.isVisible() && d.result() == mrNone;
        // Ends a dialog that stayed open with mrNone, which keeps "still open" apart from a
        // cancelled one in the result compared below.
        if (openAfter)
            d.done(mrNone);
    });
    QCOMPARE(TDialogs::shownMessages().size(), asked ? 1 : 0);
    if (asked)
        QCOMPARE(TDialogs::shownMessages().first().type, TMsgDlgType::Confirmation);
    QCOMPARE(openAfter, stillOpen);
    QCOMPARE(result, stillOpen ? int(mrNone) : int(mrCancel));
}

void TestUiReportEdit::confirmWithoutDirectionStaysOpen_data()
{
    QTest::addColumn<qint32>("id");
    QTest::addColumn<qint32>("direction");
    QTest::addColumn<bool>("releaseFirst");
    QTest::addColumn<QStringList>("changes");

    QTest::newRow("new count, none chosen") << 0 << -1 << false << QStringList{kCreated};
    // The report still says pay-in after the button is released. The change text runs from that
    // stored direction to the one chosen later.
    QTest::newRow("stored pay-in released by the operator")
        << 17 << 0 << true << QStringList{u"typ operacji: z wpłata na wypłata"_s};
}

void TestUiReportEdit::confirmWithoutDirectionStaysOpen()
{
    QFETCH(qint32, id);
    QFETCH(qint32, direction);
    QFETCH(bool, releaseFirst);
    QFETCH(QStringList, changes);

    TCalculating report = cashCount(id, direction);
    QStringList collected;
    TfrmReportEdit dlg;
    bool openAfterFirst = false;
    int resultAfterFirst = -1;
    QStringList messagesAfterFirst;
    // Starts with a text in it, so the check for an empty list passes only if the body really
    // copied the dialog's list.
    QStringList changesAfterFirst{u"not read"_s};
    const int result = runDialog(dlg, report, false, collected, [&](TfrmReportEdit& d) {
        // After the release report.direction is still 0, so the refusal has to come from the state
        // of the buttons.
        if (releaseFirst)
            click(d.btPayIn);
        click(d.btAccept);
        openAfterFirst = d.isVisible();
        resultAfterFirst = d.result();
        messagesAfterFirst = TDialogs::shownTexts();
        changesAfterFirst = collected;
        // The same dialog goes on after the refusal. The second attempt must give each change text
        // once, which shows that the refused one left nothing behind.
        click(d.btPayOut);
        click(d.btAccept);
    });

    QVERIFY(openAfterFirst);
    QCOMPARE(resultAfterFirst, int(mrNone));
    QCOMPARE(messagesAfterFirst, QStringList{kDirectionMissing});
    QCOMPARE(TDialogs::shownMessages().first().type, TMsgDlgType::Information);
    QVERIFY(changesAfterFirst.isEmpty());
    QCOMPARE(result, int(mrOk));
    QCOMPARE(report.direction, 1);
    QCOMPARE(collected, changes);
}

// Tries every way to confirm in turn, the button, the Return key and accept() itself, and expects
// the dialog to survive them all until Escape.
void TestUiReportEdit::readOnlyCannotConfirm()
{
    TCalculating report = cashCount(17, 0);
    const TCalculating original = report;
    QStringList changes;
    TfrmReportEdit dlg;
    bool label = false;
    bool acceptEnabled = true;
    bool directionEnabled = true;
    bool openAfterAccept = false;
    bool openAfterEnter = false;
    const int result = runDialog(dlg, report, true, changes, [&](TfrmReportEdit& d) {
        label = d.lbReadOnly->isVisible();
        acceptEnabled = d.btAccept->isEnabled();
        directionEnabled = d.btPayIn->isEnabled() || d.btPayOut->isEnabled();
        click(d.btPayOut);
        click(d.btAccept);
        openAfterAccept = d.isVisible();
        QTest::keyClick(&d, Qt::Key_Return);
        // Called directly because a disabled button does not block it. The refusal has to be in
        // accept() and not just in the button's state.
        d.accept();
        openAfterEnter = d.isVisible();
        QTest::keyClick(&d, Qt::Key_Escape);
    });

    QVERIFY(label);
    QVERIFY(!acceptEnabled);
    QVERIFY(!directionEnabled);
    QVERIFY(openAfterAccept);
    QVERIFY(openAfterEnter);
    QCOMPARE(result, int(mrCancel));
    QVERIFY(changes.isEmpty());
    // The click on pay-out above must not have reached the report either, so the complete report
    // is compared with its copy.
    QCOMPARE(report, original);
    QVERIFY(TDialogs::shownTexts().isEmpty());
}

void TestUiReportEdit::readOnlyKeysKeepTheDirection_data()
{
    QTest::addColumn<qint32>("direction");
    QTest::addColumn<QKeyCombination>("key");
    QTest::addColumn<QString>("shown");
    // Each row presses the shortcut of the opposite direction, since pressing the current one
    // could not reveal a change.
    QTest::newRow("pay-in, Alt+Y") << 0 << QKeyCombination(Qt::ALT, Qt::Key_Y) << u"WPŁATA"_s;
    QTest::newRow("pay-out, Alt+W") << 1 << QKeyCombination(Qt::ALT, Qt::Key_W) << u"WYPŁATA"_s;
}

// A count shown read-only keeps its direction whatever keys the operator presses: the direction keys do what
// the disabled buttons do, nothing.
void TestUiReportEdit::readOnlyKeysKeepTheDirection()
{
    QFETCH(qint32, direction);
    QFETCH(QKeyCombination, key);
    QFETCH(QString, shown);
    TCalculating report = cashCount(17, direction);
    const TCalculating original = report;
    QStringList changes;
    TfrmReportEdit dlg;
    QString directionText;
    bool payInChecked = false;
    const int result = runDialog(dlg, report, true, changes, [&](TfrmReportEdit& d) {
        d.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        // Sent to the focused widget when there is one, because the buttons that would normally
        // hold the focus are disabled in this mode.
        QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, key.key(), key.keyboardModifiers());
        directionText = d.lbDirection->text();
        payInChecked = d.btPayIn->isChecked();
        QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, Qt::Key_Escape);
    });
    QCOMPARE(result, int(mrCancel));
    QCOMPARE(report.direction, direction);
    // The shortcuts are a separate way to the direction next to the buttons, so label, button
    // state and report are all checked.
    QCOMPARE(report, original);
    QCOMPARE(directionText, shown);
    QCOMPARE(payInChecked, direction == 0);
    QVERIFY(changes.isEmpty());
}

// A printout the machine printed again: the warning names the count it repeats and when that was stored;
// confirming asks once more, and the operator may open that count instead. The next count starts clean.
void TestUiReportEdit::reprintWarning_data()
{
    QTest::addColumn<QString>("action"); // what the operator does: confirm (answering the question), open
    QTest::addColumn<int>("answer");     // to the question
    QTest::addColumn<int>("result");
    QTest::addColumn<qint32>("opened");
    QTest::addColumn<QStringList>("changes");

    // A result of 0 in the opened column means that no earlier report was asked for; 12 is the id
    // given to setReprintOf.
    QTest::newRow("stored after saying yes") << u"confirm"_s << int(mrYes) << int(mrOk) << 0 << QStringList{kCreated};
    // The body cancels the dialog after the No, which is why the result is mrCancel and not
    // mrNone.
    QTest::newRow("no keeps the dialog open") << u"confirm"_s << int(mrNo) << int(mrCancel) << 0 << QStringList();
    // Opening the earlier report closes the dialog as cancelled, but without the discard question,
    // so the queued Yes goes unused here.
    QTest::newRow("the earlier report opened instead")
        << u"open"_s << int(mrYes) << int(mrCancel) << 12 << QStringList();
}

void TestUiReportEdit::reprintWarning()
{
    QFETCH(QString, action);
    QFETCH(int, answer);
    QFETCH(int, result);
    QFETCH(qint32, opened);
    QFETCH(QStringList, changes);
    const QString question = u"Ten wydruk jest powtórzeniem raportu nr 12. Czy na pewno zapisać go jako nowy raport?"_s;

    TCalculating report = cashCount();
    QStringList collected;
    TfrmReportEdit dlg;
    // Has to be called before the dialog is shown. It covers the next opening only, as the second
    // half of this test checks.
    dlg.setReprintOf(12, QDateTime(QDate(2024, 3, 14), QTime(10, 15, 9)));
    bool warned = false;
    QString warning;
    QString button;
    bool openAfterNo = false;
    TDialogs::queueAnswer(answer);
    const int shown = runDialog(dlg, report, false, collected, [&](TfrmReportEdit& d) {
        warned = d.pnReprint->isVisible();
        warning = d.lbReprint->text();
        button = d.btOpenEarlier->text();
        click(d.btPayIn);
        if (action == u"open"_s) {
            click(d.btOpenEarlier);
            // The dialog has closed itself by now, so the confirming steps below must not run.
            return;
        }
        click(d.btAccept);
        if (answer == mrNo) {
            openAfterNo = d.isVisible() && d.result() == mrNone;
            // Cancelling a new count asks too; the operator agrees to put it aside.
            TDialogs::queueAnswer(mrYes);
            click(d.btCancel);
        }
    });

    QVERIFY(warned);
    // The date in the form of the count's own (year first, as the machine printed it).
    QCOMPARE(warning, u"Ten wydruk jest powtórzeniem raportu nr 12 z 2024-03-14 10:15:09. Zatwierdzenie zapisze tę "
                      "samą gotówkę drugi raz."_s);
    QCOMPARE(button, u"Otwórz raport nr 12"_s);
    QCOMPARE(shown, result);
    QCOMPARE(dlg.earlierReportRequested(), opened);
    QStringList asked;
    if (action != u"open"_s)
        asked << question;
    // After a No two questions have been shown: first the one about the repeated printout, then
    // the one about discarding the new count.
    if (answer == mrNo)
        asked << u"Odrzucić ten raport? Nie zostanie zapisany.\n\nWydruk pozostaje w oknie „Wydruki” (menu Raporty), "
                 "skąd można go otworzyć ponownie."_s;
    QCOMPARE(TDialogs::shownTexts(), asked);
    if (action != u"open"_s)
        QCOMPARE(TDialogs::shownMessages().first().type, TMsgDlgType::Confirmation);
    QCOMPARE(openAfterNo, answer == mrNo);
    QCOMPARE(collected, changes);

    // The next count is no reprint: no warning, no question.
    TDialogs::clearShown();
    // Shown on the same dialog without another setReprintOf, so a warning, question or requested
    // id left over from the first opening would be noticed.
    TCalculating next = cashCount();
    QStringList nextChanges;
    bool warnedNext = true;
    const int nextResult = runDialog(dlg, next, false, nextChanges, [&](TfrmReportEdit& d) {
        warnedNext = d.pnReprint->isVisible();
        click(d.btPayOut);
        click(d.btAccept);
    });
    QVERIFY(!warnedNext);
    QCOMPARE(nextResult, int(mrOk));
    // The requested id must be back at 0, or after the "open" row the caller would open report 12
    // once more.
    QCOMPARE(dlg.earlierReportRequested(), 0);
    QVERIFY(TDialogs::shownTexts().isEmpty());
}

void TestUiReportEdit::reopenStartsClean()
{
    TfrmReportEdit dlg;

    // First opening: read-only, with corrections attempted and cancelled.
    TCalculating first = cashCount(17, 0);
    QStringList firstChanges;
    runDialog(dlg, first, true, firstChanges, [&](TfrmReportEdit& d) { click(d.btCancel); });

    // Second opening, editable: a correction that is then cancelled.
    TCalculating second = cashCount(17, 0);
    QStringList secondChanges;
    runDialog(dlg, second, false, secondChanges, [&](TfrmReportEdit& d) {
        // This correction goes into the copy named second and into the dialog's own notes on
        // changes. The latter must not survive the cancel.
        setCount(d, 0, TfrmReportEdit::colFit, u"12"_s);
        click(d.btCancel);
    });

    // Third opening on a fresh copy of the stored report: the old correction must not reappear.
    TCalculating third = cashCount(17, 0);
    // The third report is smaller than the earlier ones in every part: one line, no serial numbers
    // and no note. Rows or text left over from before could not stay hidden.
    third.data.items.removeLast();
    third.serialNo.clear();
    third.note.clear();
    QStringList thirdChanges;
    bool label = true;
    bool acceptEnabled = false;
    int denomRows = -1;
    int serialRows = -1;
    QString note = u"not read"_s;
    const int result = runDialog(dlg, third, false, thirdChanges, [&](TfrmReportEdit& d) {
        label = d.lbReadOnly->isVisible();
        acceptEnabled = d.btAccept->isEnabled();
        denomRows = d.sgDenoms->rowCount();
        serialRows = d.sgSerialNo->rowCount();
        note = d.mmNote->toPlainText();
        click(d.btPayOut);
        click(d.btAccept);
    });

    QCOMPARE(result, int(mrOk));
    QVERIFY(!label);
    QVERIFY(acceptEnabled);
    QCOMPARE(denomRows, 1);
    QCOMPARE(serialRows, 0);
    QCOMPARE(note, QString());
    // The direction is the only change. A trace of the cancelled correction from 10 to 12 would
    // appear here as a second entry.
    QCOMPARE(thirdChanges, QStringList{u"typ operacji: z wpłata na wypłata"_s});
}

void TestUiReportEdit::exportSerialNumbers_data()
{
    QTest::addColumn<TCalculating>("report");
    QTest::addColumn<bool>("chooseFile");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("changesAtOnce");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("changes");

    // A header, then one line per number in the report's order, with semicolons between the fields
    // and CR LF at the end of every line, the last one included.
    const QByteArray cashFile("waluta;nominal;numer_seryjny\r\nPLN;100;AB1234567\r\nPLN;50;CD7654321\r\n");
    const QString typeChange = u"typ operacji: z wpłata na wypłata"_s;
    QTest::newRow("cash, then confirmed: export text first")
        << cashCount(17, 0) << true << true << cashFile << QStringList{kExported} << QStringList{kExportChange}
        << int(mrOk) << QStringList{kExportChange, typeChange};
    // An export cannot be undone by cancelling, so its text stays in the list. The result mrCancel
    // tells the caller not to store it.
    QTest::newRow("cash, then cancelled: the caller stores nothing")
        << cashCount(17, 0) << true << false << cashFile << QStringList{kExported} << QStringList{kExportChange}
        << int(mrCancel) << QStringList{kExportChange};
    // These numbers have no currency or denomination, so the file has neither header nor
    // separators, just the number.
    QTest::newRow("voucher numbers alone")
        << voucherCount() << true << true << QByteArray("123456789012345678901234567890\r\n") << QStringList{kExported}
        << QStringList{kExportChange} << int(mrOk) << QStringList{kExportChange, typeChange};
    // An empty file column means that no file may exist afterwards. Backing out of the file choice
    // gives no message and no change text.
    QTest::newRow("file dialog cancelled") << cashCount(17, 0) << false << true << QByteArray() << QStringList()
                                           << QStringList() << int(mrOk) << QStringList{typeChange};
    TCalculating noSerials = cashCount(17, 0);
    noSerials.serialNo.clear();
    QTest::newRow("no serial numbers") << noSerials << true << true << QByteArray() << QStringList{kNoSerials}
                                       << QStringList() << int(mrOk) << QStringList{typeChange};
}

void TestUiReportEdit::exportSerialNumbers()
{
    QFETCH(TCalculating, report);
    QFETCH(bool, chooseFile);
    QFETCH(bool, confirm);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, changesAtOnce);
    QFETCH(int, result);
    QFETCH(QStringList, changes);

    const QString path = FDir->filePath(u"numery.csv"_s);
    // With no name queued the file choice counts as cancelled, which is what the rows with
    // chooseFile false rely on.
    if (chooseFile)
        TDialogs::queueFileName(path);
    QStringList collected;
    TfrmReportEdit dlg;
    QStringList afterExport{u"not read"_s};
    const int shownResult = runDialog(dlg, report, false, collected, [&](TfrmReportEdit& d) {
        click(d.btExportSerialNo);
        // Copied before the dialog closes: the export text has to be in the caller's list at once,
        // not on confirmation like the other changes.
        afterExport = collected;
        click(d.btPayOut);
        click(confirm ? d.btAccept : d.btCancel);
    });

    QCOMPARE(shownResult, result);
    QCOMPARE(afterExport, changesAtOnce);
    QCOMPARE(collected, changes);
    QCOMPARE(TDialogs::shownTexts(), messages);
    QFile written(path);
    // Checks that the file is absent rather than empty, since an export without numbers must not
    // leave an empty file behind.
    if (file.isEmpty()) {
        QVERIFY(!written.exists());
    } else {
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), file);
    }
}

void TestUiReportEdit::changesHistory()
{
    TDbConnection db(u"reportedit"_s);
    QVERIFY(db.startUp(FDir->filePath(u"data.dbs"_s)));
    // The store below reports operator 5, and the history shows that user's name and surname, so
    // the row has to exist first.
    db.exec(u"INSERT INTO users (id, id_group, name, surname, active) VALUES (5, 2, 'Jan', 'Kowalski', 1)"_s);
    TReportStore store(db.database(), [] { return 5; });
    QDateTime now(QDate(2024, 3, 5), QTime(14, 7, 9, 42));
    // The provider reads the local variable by reference, so assigning to now later moves the
    // clock for the second change set.
    TClock::setNowProvider([&now] { return now; });
    // The provider above must not outlive now. The guard replaces it on every way out, including a
    // failed check, and runs before now is destroyed.
    const auto restoreClock =
        qScopeGuard([] { TClock::setNowProvider([] { return testsupport::dialogCountSeen(); }); });

    TCalculating report = cashCount(0, 0);
    const QStringList created{kCreated};
    store.storeReport(&report, &created);
    // Storing writes the new id back into the report. The second call then updates the same report
    // instead of creating another.
    QVERIFY(report.id > 0);
    now = QDateTime(QDate(2024, 3, 6), QTime(8, 0, 1, 5));
    report.direction = 1;
    const QStringList edited{u"typ operacji: z wpłata na wypłata"_s, u"uwagi"_s};
    store.storeReport(&report, &edited);

    TfrmReportEdit dlg;
    // The dialog reads the history through this connection while it opens, so it has to be set
    // before runDialog.
    dlg.setHistoryDatabase(db.database());
    QStringList headers;
    QList<QStringList> rows;
    bool editable = true;
    QList<int> widths;
    QStringList changes;
    runDialog(dlg, report, false, changes, [&](TfrmReportEdit& d) {
        // The model is read inside the body because it is filled only while the dialog is open, as
        // the row count of 0 after closing shows.
        QSqlQueryModel* model = d.ChangesHistory();
        for (int column = 0; column < model->columnCount(); ++column)
            headers.append(model->headerData(column, Qt::Horizontal).toString());
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList values;
            for (int column = 0; column < model->columnCount(); ++column)
                values.append(model->index(row, column).data().toString());
            rows.append(values);
        }
        // Looks at both ways to edit: the view's triggers and the model's own flag on the text
        // column. Either one would make the history editable.
        editable = d.dbgChangesHistory->editTriggers() != QAbstractItemView::NoEditTriggers ||
                   (model->rowCount() > 0 && (model->flags(model->index(0, 2)) & Qt::ItemIsEditable));
        d.pcDetails->setCurrentWidget(d.dbgChangesHistory);
        widths = {d.dbgChangesHistory->columnWidth(0), d.dbgChangesHistory->columnWidth(1)};
        click(d.btCancel);
    });

    QCOMPARE(headers, (QStringList{u"Data"_s, u"Operator"_s, u"Zmiana"_s}));
    // One text from the creation and two from the edit make three rows.
    QCOMPARE(rows.size(), qsizetype(3));
    // Newest change set first; the texts within one set come in no defined order.
    QStringList newest{rows.at(0).at(2), rows.at(1).at(2)};
    newest.sort();
    QCOMPARE(newest, (QStringList{u"typ operacji: z wpłata na wypłata"_s, u"uwagi"_s}));
    // Times are shown down to the millisecond, padded to three digits: 5 ms is ".005". Both rows
    // of the newest set carry the same moment, so checking the first is enough whichever text it
    // holds.
    QCOMPARE(rows.at(0).mid(0, 2), (QStringList{u"2024-03-06 08:00:01.005"_s, u"Jan Kowalski"_s}));
    QCOMPARE(rows.at(2), (QStringList{u"2024-03-05 14:07:09.042"_s, u"Jan Kowalski"_s, kCreated}));
    QVERIFY(!editable);
    QCOMPARE(widths, (QList<int>{130, 130}));

    // Closed after the dialog, and empty for a count that has no history yet.
    QCOMPARE(dlg.ChangesHistory()->rowCount(), 0);
    TCalculating fresh = cashCount();
    int freshRows = -1;
    // The same dialog shows a count with id 0, so rows left from the earlier report would be seen
    // here.
    runDialog(dlg, fresh, false, changes, [&](TfrmReportEdit& d) { freshRows = d.ChangesHistory()->rowCount(); });
    QCOMPARE(freshRows, 0);
}

void TestUiReportEdit::workAreaHeight_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("expected"); // the dialog's frame

    // The frame adds 4 + 4 = 8 to the width and 30 + 4 = 34 to the height, which is where the sums
    // in the expected rectangles come from.
    const QMargins frame(4, 30, 4, 4);
    // The undecorated height in the last row is 740. With the frame that would be 774, more than
    // the 768 available, so the framed dialog takes the whole height from the top edge.
    QTest::newRow("1024x768: as high as the work area")
        << QRect(0, 0, 1024, 768) << frame << QRect(179, 0, 666 + 8, 768);
    QTest::newRow("1366x728 below a taskbar") << QRect(0, 0, 1366, 728) << frame << QRect(341, 0, 614 + 8 + 70, 728);
    // 901 + 34 = 935 fits into 1024, and the remaining 89 is split in two, which puts the frame at
    // 44.
    QTest::newRow("1280x1024: taller than the design")
        << QRect(0, 0, 1280, 1024) << frame << QRect(303, 44, 666 + 8, 901 + 34);
    // The area starts at x = 1920, so a position worked out from the size alone would land on the
    // first screen.
    QTest::newRow("a second screen to the right")
        << QRect(1920, 0, 1024, 768) << frame << QRect(1920 + 179, 0, 666 + 8, 768);
    // Without a frame 740 fits into 768, and (768 - 740) / 2 = 14 is left above it.
    QTest::newRow("no frame") << QRect(0, 0, 1024, 768) << QMargins() << QRect(179, 14, 666, 740);
}

// The frame stays on the work area; the design size where it fits, more on a larger screen.
void TestUiReportEdit::workAreaHeight()
{
    QFETCH(QRect, area);
    QFETCH(QMargins, frame);
    QFETCH(QRect, expected);

    TfrmReportEdit dlg;
    // Area and frame are passed in rather than asked from the screen, so the result does not
    // depend on the machine running the test and the dialog need not be shown.
    dlg.FitToScreen(area, frame);
    // pos() is the corner of the frame while width() and height() leave the frame out, so the
    // margins are added to the size only.
    const QRect framed(dlg.pos(),
                       QSize(dlg.width() + frame.left() + frame.right(), dlg.height() + frame.top() + frame.bottom()));
    QVERIFY(area.contains(framed));
    QCOMPARE(framed.height(), expected.height());
    QCOMPARE(framed.top(), expected.top());
    // Top and height are compared with the expected rectangle; sideways it is the centre that has
    // to match the centre of the work area.
    QCOMPARE(framed.center().x(), area.center().x());
}

// The test needs widgets, and this macro creates the QApplication for them. The .moc file is
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestUiReportEdit)
#include "test_ui_reportedit.moc"
