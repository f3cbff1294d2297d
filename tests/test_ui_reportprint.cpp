/*
 * Drives the report print dialog and the command-line program against a database of fixed counts,
 * and compares the messages, journal lines and PDFs that come out. A dialog test usually picks its
 * filter with chooseRange(), clicks through the preview with previewToPdf(), and reads the saved
 * file back with pdfLines() for its text or pdfWords() for its positions. initTestCase() stores
 * the standard counts once and all tests share them, so a test that changes one must put it back;
 * tests with rows of their own open a TReportDb under another name. The form, the output folder
 * and the frozen clock are renewed by init() before each test and each data row.
 */
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "reportfixture.h"
#include "reports/reportrenderer.h"
#include "ui/dialogs.h"
#include "ui/polishtranslations.h"
#include "ui/reportprintdialog.h"
#include "users/userstore.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "testsupport.h"
#include "windowsupport.h"

using namespace reportfixture;
using namespace Qt::StringLiterals;

namespace {

// Compared word for word with what the dialog shows, so a new wording there has to be entered here
// too.
const QString kNoDirection = QStringLiteral("Zaznacz przynajmniej jeden typ operacji - wpłata lub wypłata.");
const QString kNoReportId = QStringLiteral("W przypadku wyboru tylko jednego raportu musisz wskazać jego ID.");
const QString kNoRows = QStringLiteral("Nie wygenerowano żadnego raportu, w podanym zakresie brak danych.");

// Drops the first `mark` entries. With 0 it gives the whole journal, whose size then serves as the
// mark: at a mark of 12 a later call returns only entry 13 and those after it.
QStringList journalSince(qsizetype mark)
{
    return testsupport::journalEntries().mid(mark);
}

// The text lines of a PDF with runs of blanks made single, as a reader sees the columns.
QStringList pdfLines(const QString& pdf, int page = 0)
{
    // Keeps the cells of one table row on one text line; the expected rows of the tests rely on
    // that.
    QStringList options{QStringLiteral("-layout")};
    // Pages count from 1, and 0 stands for the whole document. The first and last page are set to
    // the same number, so that exactly one page is read.
    if (page > 0)
        options << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    QStringList lines;
    for (const QString& line : testsupport::pdfToText(pdf, options).split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            lines.append(line.simplified());
    // An empty cell leaves no trace once the blanks are joined: a row with only its voucher column
    // filled reads "150,50 3". Such a line shows the order of the values but not their columns;
    // for that see pdfWords().
    return lines;
}

// Matches a part of a line, for texts that may share their line with others. Where the whole line
// must agree, the tests use QStringList::contains instead.
bool hasLineContaining(const QStringList& lines, const QString& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); });
}

// A word of the PDF with its place on the sheet. It holds no page number, so positions can be
// compared only between words of the same page.
struct TWord
{
    QString text;
    double left;  // mm from the left edge of the sheet
    double right; // mm
    double top;   // mm from the top edge
};

// The pattern captures left, top, right and text in that order, while TWord wants text, left,
// right, top; hence the captures are taken as 4, 1, 3, 2. The bottom edge is matched but not kept.
QList<TWord> pdfWords(const QString& pdf)
{
    static const QRegularExpression word(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>)re"));
    // The tool gives positions in points, 72 to the inch of 25.4 mm: an x of 144 becomes 50.8 mm.
    const double mm = 25.4 / 72.0;
    QList<TWord> words;
    const QString html = testsupport::pdfToText(pdf, {QStringLiteral("-bbox")});
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        words.append({m.captured(4), m.captured(1).toDouble() * mm, m.captured(3).toDouble() * mm,
                      m.captured(2).toDouble() * mm});
    }
    return words;
}

} // namespace

// Qt Test runs every private slot as a test, apart from its own set-up names and the _data
// functions. The helpers therefore stand above the slots section; moved into it, they would no
// longer be plain helpers.
class TestUiReportPrint : public QObject
{
    Q_OBJECT

    QTemporaryDir FLogDir;
    // The user store and the form are built on this database's query, so they are declared after
    // it: members are destroyed in reverse order, the database after both.
    std::unique_ptr<TReportDb> FDb;
    std::unique_ptr<TdmUsers> FUsers;
    std::unique_ptr<TfrmReport> FForm;
    // Filled in initTestCase(), which runs before the _data functions, so that their rows can use
    // the numbers the database gave.
    TStandardReports FIds;
    // A new folder for each run of a test: a PDF left by an earlier data row cannot pass for the
    // present one.
    std::unique_ptr<QTemporaryDir> FOut;

    // Clicks "Wyświetl raport"; the preview, if one opens, saves its pages through "Zapisz PDF". Returns the
    // file, empty when no preview was shown.
    QString previewToPdf(TfrmReport& form, int* pages = nullptr, double* zoom = nullptr)
    {
        // The number of entries in the folder goes into the name, so once a PDF is saved the next
        // call in the same test gets another name.
        const QString pdf = FOut->filePath(QStringLiteral("report%1.pdf").arg(QDir(FOut->path()).count()));
        bool shown = false;
        TDialogs::queueFileName(pdf);
        // Must be in place before the click: the script stands in for the user and runs while the
        // click is being handled, so the results it stores are ready when click() returns.
        TDialogs::setModalScript([&](QDialog* dialog) {
            // A dialog of another kind is cancelled and leaves `shown` false, which the caller
            // sees as an empty string.
            auto* preview = qobject_cast<QPrintPreviewDialog*>(dialog);
            if (!preview)
                return int(mrCancel);
            shown = true;
            auto* widget = preview->findChild<QPrintPreviewWidget*>();
            if (pages && widget)
                *pages = widget->pageCount();
            // In a fitting mode the factor could come to 1.0 by chance, so anything but a custom
            // zoom is given as -1 and fails a comparison with 1.0.
            if (zoom && widget)
                *zoom = widget->zoomMode() == QPrintPreviewWidget::CustomZoom ? widget->zoomFactor() : -1;
            // Triggered while the preview is still open; the name queued above answers the
            // question for a file.
            if (auto* save = preview->findChild<QAction*>(QStringLiteral("actSavePdf")))
                save->trigger();
            return int(mrClose);
        });
        form.btPreview->click();
        // The script holds references to locals of this call, so it is taken away before they go
        // out of scope.
        TDialogs::setModalScript(nullptr);
        // A path means that a preview was shown, not that the file was written. Callers find that
        // out when they read the PDF.
        return shown ? pdf : QString();
    }

    // Shows the dialog first: showing fills its lists.
    void chooseRange(TfrmReport& form, int fromDay, int toDay, bool payIn, bool payOut)
    {
        form.show();
        form.rbRange->setChecked(true);
        // Days are days of March 2024, the month in which the fixture's counts lie. The end may
        // come before the start: one test asks for the 6th to the 4th.
        form.dtpFrom->setDate(QDate(2024, 3, fromDay));
        form.dtpTo->setDate(QDate(2024, 3, toDay));
        form.cbIn->setChecked(payIn);
        form.cbOut->setChecked(payOut);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(testsupport::openWindowFixture(FLogDir.path()));
        FDb = std::make_unique<TReportDb>();
        // A failed QVERIFY leaves the function at once, and Qt Test then runs none of the tests,
        // so nothing is stored in a database that did not open.
        QVERIFY(FDb->isOpen());
        FIds = storeStandardReports(*FDb);
        FUsers = std::make_unique<TdmUsers>(FDb->query());
        // As the desktop program does at its start: Qt's own windows in Polish.
        QVERIFY(installPolishTranslations(*qApp).endsWith(u"qtbase_pl.qm"_s));
    }

    void cleanupTestCase()
    {
        // The form uses the user store and the query, and the user store uses the query, so they
        // go in that order before the database.
        FForm.reset();
        FUsers.reset();
        FDb.reset();
        testsupport::closeWindowFixture();
    }

    void init()
    {
        TDialogs::reset();
        // Set before the form is made, because its date fields start at the clock's day. The same
        // moment is expected in the printed report as 07:05:09, without the milliseconds.
        TClock::setNowProvider([] { return QDateTime(QDate(2024, 3, 8), QTime(7, 5, 9, 417)); });
        FForm = std::make_unique<TfrmReport>(FDb->query(), *FUsers);
        FOut = std::make_unique<QTemporaryDir>();
        QVERIFY(FOut->isValid());
    }

    void cleanup()
    {
        // Only the form and the clock are undone here. The output folder stays until init()
        // replaces it, and TDialogs is reset at the start of the next test.
        FForm.reset();
        TClock::reset();
    }

    void layoutAndModes()
    {
        TfrmReport& form = *FForm;
        QCOMPARE(form.windowTitle(), QStringLiteral("Raporty"));
        QCOMPARE(form.size(), QSize(447, 501));
        QCOMPARE(form.lbTitle->text(), QStringLiteral("Raporty"));
        QCOMPARE(form.lbTitle->font().pointSize(), 16);
        QVERIFY(form.rbRange->isChecked());
        QVERIFY(form.cbIn->isChecked() && form.cbOut->isChecked());
        QCOMPARE(form.dtpFrom->date(), QDate(2024, 3, 8));
        QCOMPARE(form.dtpTo->date(), QDate(2024, 3, 8));
        QVERIFY(form.btPreview->isDefault());
        QVERIFY(form.gbRange->isEnabled());
        QVERIFY(!form.gbId->isEnabled());

        // Each radio button enables its own group and disables the other. Going there and back
        // shows that the switch works both ways and not just from the initial state.
        form.rbId->setChecked(true);
        QVERIFY(!form.gbRange->isEnabled());
        QVERIFY(form.gbId->isEnabled());
        form.rbRange->setChecked(true);
        QVERIFY(form.gbRange->isEnabled());
        QVERIFY(!form.gbId->isEnabled());
    }

    // The preview Qt draws, its toolbar and its page set-up speak Polish like the rest of the program.
    void previewSpeaksPolish()
    {
        chooseRange(*FForm, 4, 6, true, true);
        QString title;
        QStringList actions;
        // The texts are copied out while the preview exists; after the click the dialog and its
        // actions need not be there any more.
        TDialogs::setModalScript([&](QDialog* dialog) {
            if (auto* preview = qobject_cast<QPrintPreviewDialog*>(dialog)) {
                title = preview->windowTitle();
                for (const QAction* action : preview->findChildren<QAction*>())
                    actions.append(action->text());
            }
            return int(mrClose);
        });
        FForm->btPreview->click();
        TDialogs::setModalScript(nullptr);
        QCOMPARE(title, u"Podgląd wydruku: Raport operacji kasowej"_s);
        for (const QString& polish : {u"Wydrukuj"_s, u"Następna strona"_s, u"Ustawienia strony"_s})
            QVERIFY2(actions.contains(polish), qPrintable(actions.join(u", "_s)));
        // Finding the Polish texts alone would not show that the English one is gone, as the list
        // holds every action of the window.
        QVERIFY(!actions.contains(u"Print"_s));
    }

    void reportNumberTakesSixDigitsOnly()
    {
        FForm->show();
        FForm->rbId->setChecked(true);
        // Typed key by key, because setText() does not ask a validator. The letter, the dash and
        // the blank are refused, which leaves 1234567, and the seventh digit no longer fits:
        // 123456. The number mode comes first, as a disabled field takes no keys.
        QTest::keyClicks(FForm->edRepId, QStringLiteral("1a2-3 4567"));
        QCOMPARE(FForm->edRepId->text(), QStringLiteral("123456"));
        FForm->hide();
    }

    // Opens the same form twice with a change to the database in between. The second showing has
    // to bring the new currency and drop the earlier choice.
    void listsAreRefilledOnShowing()
    {
        TfrmReport& form = *FForm;
        TDialogs::setModalScript([](QDialog*) { return int(mrClose); });
        QCOMPARE(form.ShowModal(), int(mrClose));
        QStringList operators;
        for (int i = 0; i < form.cbOperator->count(); ++i)
            operators << form.cbOperator->itemText(i) + QLatin1Char('/') + form.cbOperator->itemData(i).toString();
        QCOMPARE(operators, (QStringList{QStringLiteral("Wszyscy/0"), QStringLiteral("Jan Kowalski/5"),
                                         QStringLiteral("Anna Nowak/6")}));
        QCOMPARE(form.cbOperator->currentIndex(), 0);
        QCOMPARE(form.cbCurrency->currentText(), QStringLiteral("Wszystkie"));
        // The entry for all currencies, EUR and PLN. The vouchers among the standard counts have
        // no currency and add no entry.
        QCOMPARE(form.cbCurrency->count(), 3);

        FDb->connection().exec(QStringLiteral("UPDATE reports SET currency = 'USD' WHERE id = :id"),
                               {{QStringLiteral("id"), FIds.dayAfter}});
        // Moves the choice away from the first entry; otherwise the index of 0 checked at the end
        // would prove nothing.
        form.cbCurrency->setCurrentIndex(2);
        form.ShowModal();
        // Put back before the comparisons, since a failing QCOMPARE returns at once and would
        // leave USD in the database that the later tests share.
        FDb->connection().exec(QStringLiteral("UPDATE reports SET currency = 'PLN' WHERE id = :id"),
                               {{QStringLiteral("id"), FIds.dayAfter}});
        QStringList currencies;
        for (int i = 0; i < form.cbCurrency->count(); ++i)
            currencies << form.cbCurrency->itemText(i);
        QCOMPARE(currencies, (QStringList{QStringLiteral("Wszystkie"), QStringLiteral("EUR"), QStringLiteral("PLN"),
                                          QStringLiteral("USD")}));
        QCOMPARE(form.cbCurrency->currentIndex(), 0);
    }

    void messagesInsteadOfPreview_data()
    {
        QTest::addColumn<QString>("reportId"); // empty: range mode
        QTest::addColumn<bool>("payIn");
        QTest::addColumn<bool>("payOut");
        QTest::addColumn<int>("fromDay");
        QTest::addColumn<int>("toDay");
        QTest::addColumn<QString>("message");
        QTest::newRow("no direction ticked") << QString() << false << false << 4 << 6 << kNoDirection;
        // An empty string that is not null: messagesInsteadOfPreview() takes a null one as range
        // mode and this one as number mode with the field left blank.
        QTest::newRow("no report number") << QStringLiteral("") << true << true << 4 << 6 << kNoReportId;
        // A number has no range: the message names the number.
        QTest::newRow("number that does not exist")
            << QStringLiteral("999") << true << true << 4 << 6
            << QStringLiteral("Nie wygenerowano żadnego raportu, brak raportu nr 999.");
        // A reversed range is not turned round. It matches nothing and gets the same message as a
        // range without counts.
        QTest::newRow("from after to") << QString() << true << true << 6 << 4 << kNoRows;
        QTest::newRow("empty range") << QString() << true << true << 20 << 21 << kNoRows;
    }

    void messagesInsteadOfPreview()
    {
        QFETCH(QString, reportId);
        QFETCH(bool, payIn);
        QFETCH(bool, payOut);
        QFETCH(int, fromDay);
        QFETCH(int, toDay);
        QFETCH(QString, message);
        chooseRange(*FForm, fromDay, toDay, payIn, payOut);
        // Must stay isNull(): with isEmpty() the row without a report number would run in range
        // mode and never meet its message.
        if (!reportId.isNull()) {
            FForm->rbId->setChecked(true);
            FForm->edRepId->setText(reportId);
        }
        QCOMPARE(previewToPdf(*FForm), QString());
        // init() has reset TDialogs, so the list holds only what this click brought up: exactly
        // one message, and no second one after it.
        const QList<TDialogs::TShownMessage> shown = TDialogs::shownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().text, message);
        QCOMPARE(shown.first().type, TMsgDlgType::Information);
    }

    // The sums can be checked by hand. In the balance, PLN is 900,00 − 600,00 = 300,00, and its
    // pieces agree: −10 × 20 + 12 × 50 + 3 × 100 − 2 × 200 = 300. The background count of 50,00 is
    // not in that sum, but it is in the counter of 5.
    void printedReport_data()
    {
        QTest::addColumn<QString>("reportId");
        QTest::addColumn<bool>("payIn");
        QTest::addColumn<bool>("payOut");
        QTest::addColumn<QString>("subHeader");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("totals");
        QTest::addColumn<QString>("counter");

        // Three currencies (vouchers are one of them): every row names its currency, and each currency has
        // its own sums.
        const QString payInRow = QStringLiteral("2024-03-04 09:00 PLN Jan Kowalski 900,00 0 0 12 3 0 0");
        // Columns 5 (EUR only) to 500, then the vouchers ("BON"): a cell of another currency's column stays empty.
        const QString voucherRow = QStringLiteral("2024-03-05 12:30 BON Jan Kowalski 150,50 3");
        // Seven counts for 5 to 500, the last being one note of 500. The PLN row above has six, as
        // its cell under 5 stays empty: 12 × 50 + 3 × 100 = 900,00.
        const QString euroRow = QStringLiteral("2024-03-06 08:00 EUR Anna Nowak 500,00 0 0 0 0 0 0 1");
        QTest::newRow("pay-ins only") << QString() << true << false << QStringLiteral("WPŁATA")
                                      << QStringList{euroRow, voucherRow, payInRow}
                                      << QStringList{QStringLiteral("ŁĄCZNIE EUR: 500,00 0 0 0 0 0 0 1"),
                                                     QStringLiteral("ŁĄCZNIE PLN: 900,00 0 0 12 3 0 0"),
                                                     QStringLiteral("ŁĄCZNIE BON: 150,50 3")}
                                      << QStringLiteral("3");
        // The count stored in background mode follows the balance, under its caption, with sums of its own.
        QTest::newRow("balance") << QString() << true << true << QStringLiteral("BILANS")
                                 << QStringList{euroRow, voucherRow,
                                                u"2024-03-05 10:15 PLN Anna Nowak −600,00 0 -10 0 0 -2 0"_s, payInRow,
                                                QStringLiteral(
                                                    "2024-03-05 11:00 PLN (bez operatora) 50,00 5 0 0 0 0 0")}
                                 << QStringList{QStringLiteral("ŁĄCZNIE EUR: 500,00 0 0 0 0 0 0 1"),
                                                QStringLiteral("ŁĄCZNIE PLN: 300,00 0 -10 12 3 -2 0"),
                                                QStringLiteral("ŁĄCZNIE BON: 150,50 3"), undirectedGroupCaption(),
                                                QStringLiteral("RAZEM BEZ TYPU PLN: 50,00 5 0 0 0 0 0")}
                                 << QStringLiteral("5");
        // The number finds a count that has no direction although only pay-outs are ticked; the
        // ticks still decide the heading. With a single currency neither the row nor the sum names
        // it, and the count stands under the ordinary sum, not in a group of its own.
        QTest::newRow("background count by number")
            << QString::number(FIds.background) << false << true << QStringLiteral("WYPŁATA")
            << QStringList{QStringLiteral("2024-03-05 11:00 (bez operatora) 50,00 5 0 0 0 0 0")}
            << QStringList{QStringLiteral("ŁĄCZNIE: 50,00 5 0 0 0 0 0")} << QStringLiteral("1");
    }

    void printedReport()
    {
        QFETCH(QString, reportId);
        QFETCH(bool, payIn);
        QFETCH(bool, payOut);
        QFETCH(QString, subHeader);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, totals);
        QFETCH(QString, counter);

        chooseRange(*FForm, 4, 6, payIn, payOut);
        if (!reportId.isEmpty()) {
            FForm->rbId->setChecked(true);
            FForm->edRepId->setText(reportId);
        }
        int pages = 0;
        double zoom = 0;
        const QString pdf = previewToPdf(*FForm, &pages, &zoom);
        QVERIFY(!pdf.isEmpty());
        QCOMPARE(TDialogs::shownMessages().size(), 0);
        QCOMPARE(pages, 1);
        QCOMPARE(zoom, 1.0);
        // Range mode is told by -1, number mode by the number typed into the field.
        QCOMPARE(FForm->RepId(), reportId.isEmpty() ? -1 : reportId.toInt());

        const QStringList lines = pdfLines(pdf);
        QVERIFY2(!lines.isEmpty(), qPrintable(pdf));
        // Searched as parts of lines. With several currencies the line of denominations has a 5
        // before these six and the vouchers after them, so it would not equal the text given here.
        for (const QString& header :
             {QStringLiteral("Raport operacji kasowej"), subHeader,
              QStringLiteral("Data wygenerowania raportu: 2024-03-08 07:05:09"),
              QString(QStringLiteral("Pozycji na raporcie: ") + counter), QStringLiteral("Waluta raportu: Wszystkie"),
              QStringLiteral("Data operacji"), QStringLiteral("Operator"), QStringLiteral("Kwota"),
              QStringLiteral("Nominały"), QStringLiteral("10 20 50 100 200 500"),
              QStringLiteral("Norvex Sp. z o.o. wygenerowano 07:05:09 2024-03-08"),
              QStringLiteral("Norvex kasjer © 2025 strona 1 z 1")})
            QVERIFY2(hasLineContaining(lines, header), qPrintable(header + QLatin1Char('\n') + lines.join(u'\n')));

        // Rows newest first, each on its line with its values in column order, then the sums.
        QStringList printedRows;
        // The date of printing appears on the sheet too, but behind a caption or a time, so only
        // table rows begin with the date. Comparing the whole list then covers their order, their
        // number and their values.
        for (const QString& line : lines)
            if (line.startsWith(QStringLiteral("2024-03-")))
                printedRows.append(line);
        QCOMPARE(printedRows, rows);
        // Starting at -1 lets one comparison check two things: a sum that is missing has index -1
        // and is never greater than `last`, and a sum out of order lies before it.
        qsizetype last = -1;
        for (const QString& total : totals) {
            const qsizetype at = lines.indexOf(total);
            QVERIFY2(at > last, qPrintable(total + QLatin1Char('\n') + lines.join(u'\n')));
            last = at;
        }
    }

    // Checks places on the sheet, which the text lines cannot show: a value in the wrong column
    // reads the same there as long as the order is kept.
    void valuesStandInTheirColumns()
    {
        chooseRange(*FForm, 4, 6, true, true);
        const QString pdf = previewToPdf(*FForm);
        QVERIFY(!pdf.isEmpty());
        const QList<TWord> words = pdfWords(pdf);
        // Gives the first match. "Nowak" and "-10" stand on the sheet more than once, but in the
        // same column each time. A word not found comes back at -1, which the checks on the left
        // and right edges refuse.
        auto find = [&](const QString& text) {
            const auto it = std::find_if(words.begin(), words.end(), [&](const TWord& w) { return w.text == text; });
            return it == words.end() ? TWord{QString(), -1, -1, -1} : *it;
        };
        // Page coordinates: 10 mm margin, then the template's columns.
        const TWord date = find(QStringLiteral("10:15"));
        const TWord name = find(QStringLiteral("Nowak"));
        // Amounts are printed with the true minus sign, while the piece counts of this report
        // carry a plain hyphen. Looking for the wrong one of the two finds nothing.
        const TWord amount = find(u"−600,00"_s);
        const TWord pieces20 = find(QStringLiteral("-10"));
        const TWord pieces200 = find(QStringLiteral("-2"));
        QVERIFY(date.left > 10 && date.right < 55);
        QVERIFY(name.left > 55 && name.right < 90);
        // Amounts and pieces end at the right edge of their cells.
        QVERIFY2(amount.left > 90 && amount.right < 110 && amount.right > 108,
                 qPrintable(QString::number(amount.right)));
        // Eight piece columns share the 90 mm (5 to 500 and the vouchers): 20 is the third, 200 the sixth.
        QVERIFY2(pieces20.right < 143.5 && pieces20.right > 142, qPrintable(QString::number(pieces20.right)));
        // The piece columns begin at 110 mm and are 90 / 8 = 11.25 mm wide, so the third ends at
        // 143.75 mm and the sixth at 177.5 mm. The numbers end just short of those edges.
        QVERIFY2(pieces200.right < 177.5 && pieces200.right > 176, qPrintable(QString::number(pieces200.right)));
        QCOMPARE(qRound(amount.top), qRound(date.top));
        // With several currencies each row names its own between date and operator.
        const TWord euro = find(QStringLiteral("EUR"));
        QVERIFY2(euro.left > 45 && euro.right < 55, qPrintable(QString::number(euro.left)));
        // The totals stand below the rows.
        const TWord sum = find(QStringLiteral("300,00"));
        // `top` grows downwards, so a greater value lies lower on the sheet. The word is the PLN
        // sum of the balance, 900,00 − 600,00.
        QVERIFY(sum.top > amount.top && sum.right > 108 && sum.right < 110);
    }

    // Thousands of rows repeat their piece counts and names: a text drawn again is drawn from the layout of its
    // first drawing, and must stand where the painter itself puts it, in every alignment, wrapped or not.
    void repeatedTextsStandAsTheirFirstDrawing()
    {
        // The content is built by hand and given straight to the renderer, without database or
        // dialog, so that all rows are identical and only their height on the sheet may differ.
        TReportContent content;
        content.lbHeader = u"Raport operacji kasowej"_s;
        content.generated = u"wygenerowano 12:00:00 2024-04-02"_s;
        for (const int denom : {10, 20, 50, 100, 200, 500})
            content.pieceColumns.append(TPieceColumn{denom});
        TReportGroup group;
        TReportRecord record;
        record.date = u"2024-03-05 10:15"_s;
        // Two lines in the operator's column.
        record.cashier = u"Bartłomiej Wielkopolski"_s;
        // Centred in a column of its own.
        record.currency = u"EUR"_s;
        content.showCurrency = true;
        record.amount = u"−1 234,50"_s;
        record.pieces = {u"0"_s, u"12"_s, u"−3"_s, QString(), u"7"_s, u"35"_s};
        const int rows = 12;
        for (int i = 0; i < rows; ++i)
            group.records.append(record);
        // Twelve times the row: 12 × −1 234,50 = −14 814,00, and 12, −3, 7 and 35 pieces become
        // 144, −36, 84 and 420. These differ from the row's own texts and so do not disturb the
        // count of twelve below; only the 0 is the same.
        TReportTotal total;
        total.label = u"ŁĄCZNIE:"_s;
        total.sums.amount = u"−14 814,00"_s;
        total.sums.pieces = {u"0"_s, u"144"_s, u"−36"_s, QString(), u"84"_s, u"420"_s};
        group.totals = {total};
        content.groups = {group};
        const QString pdf = FOut->filePath(u"repeated.pdf"_s);
        QCOMPARE(TReportRenderer::SavePdf(content, pdf), 1);

        QMap<QString, QList<TWord>> byText;
        for (const TWord& word : pdfWords(pdf))
            byText[word.text].append(word);
        const QList<TWord> dates = byText.value(u"2024-03-05"_s);
        // Also guards the next line, which reads the first two entries: on another count the test
        // ends here.
        QCOMPARE(dates.size(), rows);
        const double step = dates[1].top - dates[0].top;
        // The first two rows set the distance that all later ones must keep. A row holds two lines
        // of text, so anything under 5 mm, or a negative value, means that the wrong words were
        // compared.
        QVERIFY(step > 5);
        // Within the 1/64 pixel the painter rounds every position to.
        const double exact = 0.002;
        // The loop passes over words that do not occur twelve times, so it could pass without
        // checking anything. The words it did check are gathered and the important ones asked for
        // at the end.
        QStringList checked;
        for (auto it = byText.cbegin(); it != byText.cend(); ++it) {
            // Headings and sums occur once. The 0 occurs thirteen times, twelve in the rows and
            // once in the sum, and is left out as well.
            if (it.value().size() != rows)
                continue;
            checked.append(it.key());
            QList<TWord> words = it.value();
            // The words come in the order of the PDF, which need not run down the page. Sorted,
            // entry 0 is the first drawing, and each later one is compared with it sideways and
            // with its neighbour in height.
            std::sort(words.begin(), words.end(), [](const TWord& a, const TWord& b) { return a.top < b.top; });
            for (int i = 1; i < rows; ++i) {
                const QString where = it.key() + u" in row "_s + QString::number(i + 1);
                QVERIFY2(qAbs(words[i].left - words[0].left) < exact, qPrintable(where));
                QVERIFY2(qAbs(words[i].right - words[0].right) < exact, qPrintable(where));
                QVERIFY2(qAbs(words[i].top - words[i - 1].top - step) < exact,
                         qPrintable(where + u": "_s + QString::number(words[i].top - words[i - 1].top - step)));
            }
        }
        // Makes sure that the name really took two lines; on one line the test would no longer
        // cover wrapped text.
        QVERIFY(byText.value(u"Wielkopolski"_s).value(0).top > byText.value(u"Bartłomiej"_s).value(0).top + 2);
        // Left-aligned and wrapped, right-aligned: each kind of field is among them.
        for (const QString& text :
             {u"10:15"_s, u"Bartłomiej"_s, u"Wielkopolski"_s, u"234,50"_s, u"12"_s, u"7"_s, u"35"_s})
            QVERIFY2(checked.contains(text), qPrintable(text + u" not among "_s + checked.join(u' ')));
    }

    void longRangeBreaksPages()
    {
        TReportDb db(QStringLiteral("reportfixture-long"));
        QVERIFY(db.isOpen());
        // One note of 100 in each minute from 08:00 to 08:39. The sum is therefore 40 × 100 = 4
        // 000,00 with 40 pieces under 100. More than 60 counts would run past the hour that
        // rowCount looks for.
        for (int i = 0; i < 40; ++i)
            db.store(cashCount(0, QStringLiteral("PLN"), {{QStringLiteral("100"), QStringLiteral("1")}}), at(5, 8, i),
                     5);
        // Declared after the database they work on, and so destroyed before it.
        TdmUsers users(db.query());
        TfrmReport form(db.query(), users);
        chooseRange(form, 5, 5, true, false);
        int pages = 0;
        const QString pdf = previewToPdf(form, &pages);
        QVERIFY(!pdf.isEmpty());
        QCOMPARE(pages, 2);

        const QStringList first = pdfLines(pdf, 1);
        const QStringList second = pdfLines(pdf, 2);
        QVERIFY(hasLineContaining(first, QStringLiteral("strona 1 z 2")));
        QVERIFY(hasLineContaining(second, QStringLiteral("strona 2 z 2")));
        QVERIFY(hasLineContaining(first, QStringLiteral("Raport operacji kasowej")));
        QVERIFY(!hasLineContaining(second, QStringLiteral("Raport operacji kasowej")));
        // The column header stands above the rows on every page.
        QVERIFY(hasLineContaining(second, QStringLiteral("Data operacji")));
        auto rowCount = [](const QStringList& lines) {
            return std::count_if(lines.begin(), lines.end(),
                                 [](const QString& l) { return l.startsWith(QStringLiteral("2024-03-05 08:")); });
        };
        // Together exactly 40: no row is lost at the page break and none is printed on both pages.
        QCOMPARE(rowCount(first) + rowCount(second), 40);
        // The break has to fall among the rows; a second page with nothing but the sum would not
        // test it.
        QVERIFY(rowCount(second) > 0);
        QVERIFY(second.contains(QStringLiteral("ŁĄCZNIE: 4 000,00 0 0 0 40 0 0")));
        QVERIFY(!hasLineContaining(first, QStringLiteral("ŁĄCZNIE:")));
    }

    // For EUR: 10 × 5 + 2 × 10 + 3 × 50 + 1 × 500 = 720,00. The denominations 20, 100 and 200 have
    // no notes but keep their columns, shown as 0.
    void piecesReconcileWithTheTotal_data()
    {
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QString>("total");
        // Ten 5-euro notes among others: each has a column, and pieces times denominations give the total.
        QTest::newRow("EUR from 5 to 500") << QStringLiteral("EUR") << QStringLiteral("5 10 20 50 100 200 500")
                                           << QStringLiteral("ŁĄCZNIE: 720,00 10 2 0 3 0 0 1");
        // The report of PLN alone keeps its six columns.
        QTest::newRow("PLN unchanged") << QStringLiteral("PLN") << QStringLiteral("10 20 50 100 200 500")
                                       << QStringLiteral("ŁĄCZNIE: 300,00 0 0 0 3 0 0");
        // A count of 12 000 vouchers shows that number, not zeros.
        QTest::newRow("vouchers by their number")
            << QString() << QStringLiteral("BON") << QStringLiteral("ŁĄCZNIE: 60 000,00 12000");
    }

    void piecesReconcileWithTheTotal()
    {
        QFETCH(QString, currency);
        QFETCH(QString, columns);
        QFETCH(QString, total);
        TReportDb db(QStringLiteral("reportfixture-reconcile"));
        QVERIFY(db.isOpen());
        if (currency == u"EUR")
            db.store(cashCount(0, currency,
                               {{QStringLiteral("5"), QStringLiteral("10")},
                                {QStringLiteral("10"), QStringLiteral("2")},
                                {QStringLiteral("50"), QStringLiteral("3")},
                                {QStringLiteral("500"), QStringLiteral("1")}}),
                     at(5, 9, 0), 5);
        else if (currency == u"PLN")
            db.store(cashCount(0, currency, {{QStringLiteral("100"), QStringLiteral("3")}}), at(5, 9, 0), 5);
        else
            db.store(voucherCount(0, QStringLiteral("12000"), QStringLiteral("60000.00")), at(5, 9, 0), 5);
        TdmUsers users(db.query());
        TfrmReport form(db.query(), users);
        chooseRange(form, 5, 5, true, false);
        const QString pdf = previewToPdf(form);
        QVERIFY(!pdf.isEmpty());
        const QStringList lines = pdfLines(pdf);
        const QString all = lines.join(u'\n');
        // The whole line has to agree, so a column too many fails as much as one that is missing.
        QVERIFY2(lines.contains(columns), qPrintable(all));
        QVERIFY2(lines.contains(total), qPrintable(all));
        // The row carries the same pieces as the sums, and for cash they add up to the amount.
        const QStringList sums = total.split(u' ').mid(1);
        QVERIFY2(hasLineContaining(lines, u"Jan Kowalski "_s + sums.join(u' ')), qPrintable(all));
        // Vouchers are left out: their column has no denomination to multiply by, and the blank in
        // "60 000,00" splits the amount into two parts. The cash amounts stay below 1 000 and
        // remain one part.
        if (!currency.isEmpty()) {
            const QStringList denoms = columns.split(u' ');
            // The amount and one count for each denomination. This has to hold before the loop,
            // which reads the count of denomination i at i + 1.
            QCOMPARE(sums.size(), denoms.size() + 1);
            qint64 value = 0;
            for (qsizetype i = 0; i < denoms.size(); ++i)
                value += denoms[i].toLongLong() * sums[i + 1].toLongLong();
            QCOMPARE(QString::number(value) + u",00"_s, sums.first());
        }
    }

    void rowWithoutCountingResult()
    {
        TReportDb db(QStringLiteral("reportfixture-null"));
        QVERIFY(db.isOpen());
        db.store(cashCount(0, QStringLiteral("PLN"), {{QStringLiteral("20"), QStringLiteral("4")}}), at(5, 9, 0), 5);
        // A JSON null in place of a count. Its row is still printed, with 0,00 and empty piece
        // cells, and adds nothing to the sum, which stays at 4 × 20 = 80,00.
        db.storeRawJson(QStringLiteral("null"), at(5, 9, 30), 6, 0);
        TdmUsers users(db.query());
        TfrmReport form(db.query(), users);
        chooseRange(form, 5, 5, true, true);
        const QString pdf = previewToPdf(form);
        QVERIFY(!pdf.isEmpty());
        const QStringList lines = pdfLines(pdf);
        QVERIFY2(lines.contains(QStringLiteral("2024-03-05 09:30 Anna Nowak 0,00")), qPrintable(lines.join(u'\n')));
        QVERIFY(lines.contains(QStringLiteral("ŁĄCZNIE: 80,00 0 4 0 0 0 0")));
    }

    void failedPreparationIsLogged()
    {
        TReportDb db(QStringLiteral("reportfixture-bad"));
        QVERIFY(db.isOpen());
        // Well-formed JSON, but its "fit" is not a number, so the count can be stored and the
        // failure comes only when the report is prepared.
        db.storeRawJson(QStringLiteral(R"({"direction":0,"data":{"mode":"MIX","items":[{"denom":"50","fit":"x"}]}})"),
                        at(5, 9, 30), 5, 0);
        TdmUsers users(db.query());
        TfrmReport form(db.query(), users);
        chooseRange(form, 5, 5, true, true);
        // Taken after the form is made and filled, so that entries written up to here do not
        // count. The click alone must add exactly one line, naming the handler, and show neither a
        // preview nor a message.
        const qsizetype mark = journalSince(0).size();
        QCOMPARE(previewToPdf(form), QString());
        QCOMPARE(TDialogs::shownMessages().size(), 0);
        const QStringList lines = journalSince(mark);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("TfrmReport.btPreviewClick - ")), qPrintable(lines.first()));
    }

    void unwritablePdfIsReported()
    {
        chooseRange(*FForm, 4, 6, true, true);
        // The folder "missing" is never created, so the file cannot be opened for writing. The
        // preview itself works; only the saving fails, and the message has to name the path.
        const QString target = FOut->filePath(QStringLiteral("missing/report.pdf"));
        TDialogs::queueFileName(target);
        TDialogs::setModalScript([](QDialog* dialog) {
            dialog->findChild<QAction*>(QStringLiteral("actSavePdf"))->trigger();
            return int(mrClose);
        });
        FForm->btPreview->click();
        TDialogs::setModalScript(nullptr);
        QVERIFY(!QFile::exists(target));
        const QList<TDialogs::TShownMessage> shown = TDialogs::shownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().type, TMsgDlgType::Error);
        QVERIFY(shown.first().text.contains(target));
    }

    // The exit codes tell the outcomes apart: 0 for a written PDF, 1 for no database, 2 for wrong
    // or missing options, 3 when nothing matched.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("pdfLines");

        // A marker, like EMPTY below. The table is filled before init() makes the output folder
        // for a row, so commandLine() puts in the real paths.
        const QString pdf = QStringLiteral("PDF");
        const QStringList range{QStringLiteral("--from"), QStringLiteral("2024-03-04"), QStringLiteral("--to"),
                                QStringLiteral("2024-03-06")};
        // The pay-outs of these days are all in PLN, so the row names no currency, unlike the same
        // row in the report of both directions that follows.
        QTest::newRow("pay-outs of a range")
            << range + QStringList{QStringLiteral("--out"), QStringLiteral("--pdf"), pdf} << 0 << QString()
            << QStringList{QStringLiteral("WYPŁATA"), u"2024-03-05 10:15 Anna Nowak −600,00 0 -10 0 0 -2 0"_s};
        QTest::newRow("three currencies and a background count")
            << range + QStringList{QStringLiteral("--pdf"), pdf} << 0 << QString()
            << QStringList{QStringLiteral("2024-03-06 08:00 EUR Anna Nowak 500,00 0 0 0 0 0 0 1"),
                           QStringLiteral("ŁĄCZNIE EUR: 500,00 0 0 0 0 0 0 1"),
                           QStringLiteral("ŁĄCZNIE PLN: 300,00 0 -10 12 3 -2 0"),
                           QStringLiteral("ŁĄCZNIE BON: 150,50 3"),
                           undirectedGroupCaption(),
                           QStringLiteral("RAZEM BEZ TYPU PLN: 50,00 5 0 0 0 0 0")};
        // Gives one value behind an equals sign and the others as separate arguments, so that both
        // ways of writing are covered.
        QTest::newRow("operator and currency")
            << range + QStringList{QStringLiteral("--operator=6"), QStringLiteral("--currency"), QStringLiteral("EUR"),
                                   QStringLiteral("--pdf"), pdf}
            << 0 << QString()
            << QStringList{QStringLiteral("BILANS"), QStringLiteral("Waluta raportu: EUR"),
                           QStringLiteral("2024-03-06 08:00 Anna Nowak 500,00 0 0 0 0 0 0 1")};
        QTest::newRow("one report by number")
            << QStringList{QStringLiteral("--id"), QString::number(FIds.background), QStringLiteral("--pdf"), pdf} << 0
            << QString() << QStringList{QStringLiteral("2024-03-05 11:00 (bez operatora) 50,00 5 0 0 0 0 0")};
        QTest::newRow("nothing in range")
            << QStringList{QStringLiteral("--from"),     QStringLiteral("2024-03-06"), QStringLiteral("--to"),
                           QStringLiteral("2024-03-04"), QStringLiteral("--pdf"),      pdf}
            << 3 << QStringLiteral("kasjer-cli report: nothing matched") << QStringList{};
        QTest::newRow("bad date") << QStringList{QStringLiteral("--from"), QStringLiteral("2024-3-4"),
                                                 QStringLiteral("--to"),   QStringLiteral("2024-03-06"),
                                                 QStringLiteral("--pdf"),  pdf}
                                  << 2
                                  << QStringLiteral("kasjer-cli report: dates are written YYYY-MM-DD, not \"2024-3-4\"")
                                  << QStringList{};
        QTest::newRow("no pdf") << range << 2 << QStringLiteral("kasjer-cli report: --pdf FILE is missing")
                                << QStringList{};
        QTest::newRow("unknown option") << range + QStringList{QStringLiteral("--all"), QStringLiteral("--pdf"), pdf}
                                        << 2 << QStringLiteral("kasjer-cli report: unknown option --all")
                                        << QStringList{};
        QTest::newRow("no database") << QStringList{QStringLiteral("--id"),       QStringLiteral("1"),
                                                    QStringLiteral("--pdf"),      pdf,
                                                    QStringLiteral("--data-dir"), QStringLiteral("EMPTY")}
                                     << 1 << QStringLiteral("kasjer-cli report: no database ") << QStringList{};
    }

    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        // Hides the function of the same name for the rest of this method, which is why the call
        // below is written ::pdfLines.
        QFETCH(QStringList, pdfLines);

        const QString cli = testsupport::programPath(QStringLiteral("kasjer-cli"));
        QVERIFY2(QFile::exists(cli), qPrintable(cli));
        const QString pdf = FOut->filePath(QStringLiteral("cli.pdf"));
        QTemporaryDir empty;
        // The row about the missing database brings a folder of its own and must keep it; the
        // others get the fixture's.
        if (!args.contains(QStringLiteral("--data-dir")))
            args << QStringLiteral("--data-dir") << FDb->folder();
        for (QString& a : args) {
            if (a == u"PDF")
                a = pdf;
            else if (a == u"EMPTY")
                a = empty.path();
        }
        // The fixture's connection stays open, as the program's would; the command runs without any display.
        QProcess p;
        // The child would inherit the settings the tests themselves run under. Without them a
        // command that needs a display fails here instead of passing on the test's platform.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // In a build with AddressSanitizer a leak report would go to standard error and change the
        // exit code, and both are compared below.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        p.setProcessEnvironment(env);
        // The frozen clock exists only in this process. The command prints the real time, so no
        // expected line in the table holds the time of printing.
        TClock::reset();
        p.setProgram(cli);
        p.setArguments(QStringList{QStringLiteral("report")} + args);
        QVERIFY(testsupport::startProgram(p));
        QVERIFY(p.waitForFinished(120000));
        // Nothing of Qt's own on standard error either (under Wine its Windows platform cannot set the DPI
        // awareness it asks for; the program keeps that to itself).
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), exitCode);
        if (exitCode == 0) {
            QVERIFY2(err.isEmpty(), qPrintable(err));
            const QStringList lines = ::pdfLines(pdf);
            for (const QString& expected : pdfLines)
                QVERIFY2(lines.contains(expected) || hasLineContaining(lines, expected),
                         qPrintable(expected + QLatin1Char('\n') + lines.join(u'\n')));
        } else {
            // Only the start is compared, as the rest can hold a path that differs from run to
            // run. Two line breaks at most keep the error short, and a failed run must not leave a
            // PDF behind.
            QVERIFY2(err.startsWith(error) && err.count(QLatin1Char('\n')) <= 2, qPrintable(err));
            QVERIFY(!QFile::exists(pdf));
        }
    }
};

// The .moc file included below holds the meta-object code of the class, through which Qt Test
// finds the slots. As the class is defined in a source file, the include has to stay here, after
// it.
QTEST_MAIN(TestUiReportPrint)
#include "test_ui_reportprint.moc"
