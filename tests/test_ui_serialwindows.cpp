/*
 * Drives the port selection dialog and the serial reading window as an operator would, and checks
 * what they return, show and write to the journal. Port dialog tests go through runPortDialog,
 * which installs a script that records the opening state into a TSeen and then clicks or types
 * before the modal call returns. Reading tests join a TRS232 reader to a pseudo-terminal pair and
 * use zero-delay timers to act while GetSerialData runs its modal loop. The journal stays open for
 * the whole run, so its lines accumulate across tests.
 */
#include "base/journal.h"
#include "serial/serialreader.h"
#include "ui/dialogs.h"
#include "ui/portdialog.h"
#include "ui/rawdatawindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <stdexcept>
#include <unistd.h>

#include "testsupport.h"

using namespace Qt::StringLiterals;

namespace {

// Three bytes, CR LF ESC. Ordinary line ends in a printout share the first two, so a CR LF without
// ESC must not end a read.
const QByteArray kEot("\r\n\x1b"_ba);
// Ends with the same three bytes as kEot, so a read that stops at the marker yields the whole
// array, marker included.
const QByteArray kPrintout("Data: 2024-03-05\r\nSuma: 100\r\n\x1b"_ba);
const QString kTaskWhere = u"TfrmComData.GetSerialData - task"_s;

// Builds the reader's semicolon-separated key=value text for the slave end of the pair. Only the
// total timeout varies: 300 gives a text ending in ReadTotalTimeoutConstant=300, while the gap
// allowed between bytes stays at 50.
QString settingsFor(const testsupport::TPtyPair& pty, int totalTimeout)
{
    return u"Port="_s + pty.slavePath() + u";PortIni=9600,8,N,1;ReadIntervalTimeout=50;ReadTotalTimeoutConstant="_s +
           QString::number(totalTimeout);
}

// What a script saw while the port dialog was up.
struct TSeen
{
    // A combo box reports -1 when nothing is selected, so -2 can only mean that the script never
    // filled this in.
    int currentIndex = -2;
    QString currentText;
    bool asTaskVisible = false;
    bool asTaskChecked = false;
    QString deviceName;
};

// Shows the dialog through the dialog facade and lets act() play the operator; returns ShowModal's result.
int runPortDialog(TfrmSelectPort& dialog, const QString& defaultCOM, bool setDefRunAsTask, TSeen& seen,
                  const std::function<void(TfrmSelectPort&)>& act, bool offerUnlisted = false)
{
    // The script captures seen and act by reference, so it is valid only during this call. Each
    // call installs its own before showing the dialog.
    TDialogs::setModalScript([&](QDialog* shown) {
        auto* form = qobject_cast<TfrmSelectPort*>(shown);
        // For any other dialog, seen keeps its starting values and act is not run, which the
        // callers' comparisons then reveal.
        if (form == nullptr)
            return int(mrNone);
        // The state is copied before act runs, because act may change the selection. Visibility
        // has to be read here too: isVisible is false for a child of a closed dialog, whatever its
        // own setting.
        seen.currentIndex = form->cbPorts->currentIndex();
        seen.currentText = form->cbPorts->currentText();
        seen.asTaskVisible = form->cbPortAsTask->isVisible();
        seen.asTaskChecked = form->cbPortAsTask->isChecked();
        seen.deviceName = form->lbDeviceName->text();
        act(*form);
        // Passes on the result that the clicks in act set on the dialog, so ShowModal ends the way
        // the simulated operator chose.
        return form->result();
    });
    return dialog.ShowModal(u"Norvex Sarnix/Vendra"_s, defaultCOM, setDefRunAsTask, offerUnlisted);
}

// Returns matching lines from the whole journal, including those of earlier tests. Callers have to
// compare counts before and after instead of expecting a fixed number.
QStringList taskErrorLines()
{
    QStringList found;
    for (const QString& line : testsupport::journalLines())
        if (line.contains(kTaskWhere))
            found << line;
    return found;
}

} // namespace

// Qt Test runs the private slots in declaration order, and a slot ending in _data supplies the
// rows for the slot named without that suffix.
class TestUiSerialWindows : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void portDialogLayout();
    void preselection_data();
    void preselection();
    void asTaskBox_data();
    void asTaskBox();
    void confirm_data();
    void confirm();
    void defaultPortNoLongerListed();
    void typedPort_data();
    void typedPort();
    void cancel_data();
    void cancel();

    void readUnavailable_data();
    void readUnavailable();
    void readWithMarker();
    void readFails_data();
    void readFails();
    void destroyedWhileReading();
};

void TestUiSerialWindows::initTestCase()
{
    QVERIFY(FDir.isValid());
    // The journal goes into the temporary folder, so the folder is checked first. It must be open
    // before readFails looks for its error lines.
    QVERIFY(TJournal::open(FDir.path(), u"kasjer"_s, FDir.filePath(u"kasjer"_s), u"1.0.0.0"_s));
    TDialogs::setTestMode(true);
}

// The journal is closed here, before FDir is destroyed with the test object and removes the folder
// holding it.
void TestUiSerialWindows::cleanupTestCase()
{
    TDialogs::reset();
    TDialogs::setTestMode(false);
    TJournal::close();
}

// Runs before every data row as well as every plain test, so messages compared through shownTexts
// belong to the current row.
void TestUiSerialWindows::init()
{
    TDialogs::reset();
}

void TestUiSerialWindows::portDialogLayout()
{
    TfrmSelectPort dialog;
    QCOMPARE(dialog.windowTitle(), u"Konfiguracja połączenia"_s);
    // Equal minimum and maximum sizes mean the operator cannot resize the dialog.
    QCOMPARE(dialog.minimumSize(), QSize(287, 158));
    QCOMPARE(dialog.maximumSize(), QSize(287, 158));
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    QCOMPARE(dialog.findChild<QLabel*>(u"Label1"_s)->text(), u"Wybierz port szeregowy dla urządzenia"_s);
    QCOMPARE(dialog.findChild<QCheckBox*>(u"cbPortAsTask"_s)->text(), u"Automatycznie odbieraj raporty z urządzenia"_s);
    QCOMPARE(dialog.findChild<QPushButton*>(u"btCancel"_s)->text(), u"Anuluj"_s);
    auto* ok = dialog.findChild<QPushButton*>(u"btOK"_s);
    QCOMPARE(ok->text(), u"Zastosuj"_s);
    QVERIFY(ok->isDefault());
    QVERIFY(dialog.findChild<QComboBox*>(u"cbPorts"_s));
    // Masked, so only horizontal centring is checked and the vertical alignment is left free.
    QCOMPARE(dialog.findChild<QLabel*>(u"lbDeviceName"_s)->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);

    // The caller refills the list before every use.
    dialog.SetPorts({u"/dev/ttyS0"_s, u"/dev/ttyS1"_s});
    dialog.SetPorts({u"/dev/ttyUSB0"_s});
    // One entry, not three: the second SetPorts replaces the first list instead of adding to it.
    QCOMPARE(dialog.cbPorts->count(), 1);
    QCOMPARE(dialog.cbPorts->itemText(0), u"/dev/ttyUSB0"_s);
}

void TestUiSerialWindows::preselection_data()
{
    QTest::addColumn<QString>("defaultCOM");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text"); // what the field offers
    QTest::addColumn<bool>("inUse");   // the port is the one the running device reads

    // Indexes refer to the list set in preselection: 0 is /dev/ttyS0, 1 is COM3, 2 is
    // /dev/ttyUSB0. The text is always in the list's spelling, so com3 gives index 1 and COM3.
    QTest::newRow("same spelling") << u"COM3"_s << 1 << u"COM3"_s << false;
    QTest::newRow("other letter case") << u"com3"_s << 1 << u"COM3"_s << false;
    QTest::newRow("device path in upper case") << u"/DEV/TTYUSB0"_s << 2 << u"/dev/ttyUSB0"_s << false;
    QTest::newRow("saved short name, listed as a path") << u"ttyUSB0"_s << 2 << u"/dev/ttyUSB0"_s << false;
    QTest::newRow("Windows name of the first built-in port") << u"COM1"_s << 0 << u"/dev/ttyS0"_s << false;
    QTest::newRow("not listed") << u"COM9"_s << -1 << QString() << false;
    QTest::newRow("none configured") << QString() << -1 << QString() << false;
    // A port typed earlier and working stays typed: a change of model does not ask for it again.
    QTest::newRow("not listed, in use: offered as typed")
        << u"/tmp/kasjer/ttyA"_s << -1 << u"/tmp/kasjer/ttyA"_s << true;
}

void TestUiSerialWindows::preselection()
{
    QFETCH(QString, defaultCOM);
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(bool, inUse);
    TfrmSelectPort dialog;
    dialog.SetPorts({u"/dev/ttyS0"_s, u"COM3"_s, u"/dev/ttyUSB0"_s});
    // A selection left from an earlier use must not survive.
    dialog.cbPorts->setCurrentIndex(0);
    TSeen seen;
    // The dialog is cancelled at once, since only the state recorded before the click matters
    // here.
    runPortDialog(
        dialog, defaultCOM, true, seen, [](TfrmSelectPort& form) { form.btCancel->click(); }, inUse);
    QCOMPARE(seen.currentIndex, index);
    QCOMPARE(seen.currentText, text);
    QCOMPARE(seen.deviceName, u"Norvex Sarnix/Vendra"_s);
}

void TestUiSerialWindows::asTaskBox_data()
{
    QTest::addColumn<bool>("setDefRunAsTask");

    QTest::newRow("known model: preset and hidden") << true;
    QTest::newRow("offered unticked") << false;
}

void TestUiSerialWindows::asTaskBox()
{
    QFETCH(bool, setDefRunAsTask);
    TfrmSelectPort dialog;
    dialog.SetPorts({u"COM1"_s});
    // Start from the opposite state, as left by an earlier use.
    dialog.cbPortAsTask->setChecked(!setDefRunAsTask);
    // The box is expected to be visible exactly when setDefRunAsTask is false, so passing the flag
    // itself sets the opposite. For true, the box starts unticked and visible and must end up
    // ticked and hidden.
    dialog.cbPortAsTask->setVisible(setDefRunAsTask);
    TSeen seen;
    const int result =
        runPortDialog(dialog, u"COM1"_s, setDefRunAsTask, seen, [](TfrmSelectPort& form) { form.btOK->click(); });
    QCOMPARE(result, int(mrOk));
    QCOMPARE(seen.asTaskChecked, setDefRunAsTask);
    QCOMPARE(seen.asTaskVisible, !setDefRunAsTask);
    // The preset counts even when the box is hidden and the operator never saw it.
    QCOMPARE(dialog.UseAsTask(), setDefRunAsTask);
}

void TestUiSerialWindows::confirm_data()
{
    QTest::addColumn<bool>("byEnterKey");
    QTest::addColumn<bool>("inPortField");

    QTest::newRow("Zastosuj button") << false << false;
    QTest::newRow("Enter key") << true << false;
    QTest::newRow("Enter key in the port field") << true << true;
}

void TestUiSerialWindows::confirm()
{
    QFETCH(bool, byEnterKey);
    QFETCH(bool, inPortField);
    TfrmSelectPort dialog;
    dialog.SetPorts({u"/dev/ttyS0"_s, u"COM3"_s});
    TSeen seen;
    const int result = runPortDialog(dialog, u"com3"_s, false, seen, [&](TfrmSelectPort& form) {
        // The dialog was opened with a default of false, so the true expected from UseAsTask below
        // can come only from this tick.
        form.cbPortAsTask->setChecked(true);
        // lineEdit returns null for a combo box that is not editable; the key then goes to the
        // combo box itself.
        QWidget* field = form.cbPorts->lineEdit() ? static_cast<QWidget*>(form.cbPorts->lineEdit()) : form.cbPorts;
        // A key sent to the form tests the default button directly. Sent to the field, it passes
        // through the line edit first, which must not swallow it.
        if (byEnterKey)
            QTest::keyClick(inPortField ? field : static_cast<QWidget*>(&form), Qt::Key_Return);
        else
            form.btOK->click();
    });
    QCOMPARE(result, int(mrOk));
    // The list's spelling is what gets stored.
    QCOMPARE(dialog.SelectedCOM(), u"COM3"_s);
    QVERIFY(dialog.UseAsTask());
    QVERIFY(TDialogs::shownTexts().isEmpty());
}

void TestUiSerialWindows::defaultPortNoLongerListed()
{
    TfrmSelectPort dialog;
    dialog.SetPorts({u"/dev/ttyS0"_s, u"/dev/ttyUSB0"_s});
    TSeen seen;
    bool stayedOpen = false;
    int resultAfterFirstOk = -1;
    // COM7 is not in the list, so the first click on OK has nothing to confirm. It must show the
    // message and leave the dialog open with its result unset, so that the second click, after a
    // choice, can still succeed.
    const int result = runPortDialog(dialog, u"COM7"_s, true, seen, [&](TfrmSelectPort& form) {
        form.btOK->click();
        stayedOpen = form.isVisible();
        resultAfterFirstOk = form.result();
        form.cbPorts->setCurrentIndex(1);
        form.btOK->click();
    });
    QCOMPARE(seen.currentIndex, -1);
    QCOMPARE(TDialogs::shownTexts(), QStringList{u"Wybierz port szeregowy przed zatwierdzeniem"_s});
    QVERIFY(stayedOpen);
    QCOMPARE(resultAfterFirstOk, int(mrNone));
    QCOMPARE(result, int(mrOk));
    QCOMPARE(dialog.SelectedCOM(), u"/dev/ttyUSB0"_s);
}

void TestUiSerialWindows::typedPort_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("messages");

    const QString stable = u"/dev/serial/by-id/usb-Maker_Adapter_A1B2-if00-port0"_s;
    QTest::newRow("stable name of an adapter") << stable << int(mrOk) << stable << QStringList();
    // Surrounding blanks are trimmed, but the short name is kept as typed, with no /dev/ added.
    QTest::newRow("blanks around a short name") << u"  ttyACM0 "_s << int(mrOk) << u"ttyACM0"_s << QStringList();
    // The name becomes part of the reader's settings text: nothing may be slipped in with it.
    QTest::newRow("settings separator") << u"ttyS0;Port=/dev/sda"_s << int(mrCancel) << QString()
                                        << QStringList{u"Nieprawidłowa nazwa portu: ttyS0;Port=/dev/sda"_s};
    // Once trimmed nothing remains, so the message is the one for a missing choice, not for an
    // invalid name.
    QTest::newRow("blanks only") << u"   "_s << int(mrCancel) << QString()
                                 << QStringList{u"Wybierz port szeregowy przed zatwierdzeniem"_s};
}

void TestUiSerialWindows::typedPort()
{
    QFETCH(QString, typed);
    QFETCH(int, result);
    QFETCH(QString, selected);
    QFETCH(QStringList, messages);
    TfrmSelectPort dialog;
    dialog.SetPorts({u"/dev/ttyS0"_s});
    TSeen seen;
    // No default port is passed, so the text in the field comes from the row alone.
    const int shown = runPortDialog(dialog, QString(), true, seen, [&](TfrmSelectPort& form) {
        form.cbPorts->setEditText(typed);
        form.btOK->click();
        // A refused name leaves the dialog open; the operator gives up.
        if (form.result() != mrOk)
            form.btCancel->click();
    });
    QCOMPARE(shown, result);
    // For refused names this also checks that the rejected text does not remain as the selected
    // port.
    QCOMPARE(dialog.SelectedCOM(), selected);
    QCOMPARE(TDialogs::shownTexts(), messages);
}

void TestUiSerialWindows::cancel_data()
{
    QTest::addColumn<bool>("byEscapeKey");

    QTest::newRow("Anuluj button") << false;
    QTest::newRow("Escape key") << true;
}

void TestUiSerialWindows::cancel()
{
    QFETCH(bool, byEscapeKey);
    TfrmSelectPort dialog;
    dialog.SetPorts({u"COM1"_s, u"COM2"_s});
    TSeen seen;
    // Confirms COM2 first, so that the empty name expected after the cancel proves the earlier
    // choice was cleared and not merely never made.
    QCOMPARE(runPortDialog(dialog, u"COM2"_s, true, seen, [](TfrmSelectPort& form) { form.btOK->click(); }), int(mrOk));
    QCOMPARE(dialog.SelectedCOM(), u"COM2"_s);

    const int result = runPortDialog(dialog, u"COM2"_s, true, seen, [&](TfrmSelectPort& form) {
        if (byEscapeKey)
            QTest::keyClick(&form, Qt::Key_Escape);
        else
            form.btCancel->click();
    });
    QCOMPARE(result, int(mrCancel));
    QCOMPARE(dialog.SelectedCOM(), QString());
    QVERIFY(TDialogs::shownTexts().isEmpty());
}

void TestUiSerialWindows::readUnavailable_data()
{
    QTest::addColumn<bool>("withReader");

    QTest::newRow("no reader") << false;
    QTest::newRow("port not open") << true;
}

void TestUiSerialWindows::readUnavailable()
{
    QFETCH(bool, withReader);
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    // Built but never activated, so the port stays closed in both rows. GetSerialData must refuse
    // it just as it refuses a null reader.
    TRS232 reader(settingsFor(pty, 300), kEot, false);
    TfrmComData form;
    bool shown = false;
    // Would fire inside a modal loop if GetSerialData started one, and find the window visible.
    // With the exception thrown first, it waits until processEvents below and finds the window
    // hidden.
    QTimer::singleShot(0, &form, [&] { shown = form.isVisible(); });
    QString message;
    try {
        form.GetSerialData(kEot, withReader ? &reader : nullptr);
    } catch (const std::runtime_error& e) {
        message = QString::fromUtf8(e.what());
    }
    QCOMPARE(message, u"Serial port is unavailable or inactive"_s);
    QVERIFY(!form.isVisible());
    QCoreApplication::processEvents();
    QVERIFY(!shown);
    // The failed call must not open the port on its own.
    QVERIFY(!reader.Active());
}

void TestUiSerialWindows::readWithMarker()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    // The large total timeout leaves room for the printout, which is sent only after the window
    // appears.
    TRS232 reader(settingsFor(pty, 5000), kEot, false);
    reader.setActive(true);
    TfrmComData form;
    QCOMPARE(form.palette().color(QPalette::Window), QColor(u"steelblue"_s));
    QCOMPARE(form.size(), QSize(416, 139));
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(form.Label1->text(), u"Pobieranie danych z urządzenia ..."_s);
    QCOMPARE(form.Label1->font().pointSize(), 14);

    // Runs inside the window's modal loop: the machine prints only once the window is up, so the read
    // must still be waiting while the main thread keeps serving events.
    bool modal = false;
    bool indicatorOn = false;
    bool sent = false;
    // Zero delay means the lambda runs on the first pass of the event loop that GetSerialData
    // starts. Without such a loop nothing would be sent and all three flags would stay false.
    QTimer::singleShot(0, &form, [&] {
        modal = form.isVisible() && QApplication::activeModalWidget() == &form;
        indicatorOn = form.IndicatorActive();
        sent = pty.send(kPrintout);
    });
    const int result = form.GetSerialData(kEot, &reader);
    QVERIFY(sent);
    QVERIFY(modal);
    QVERIFY(indicatorOn);
    QCOMPARE(result, int(mrOk));
    // The data keeps the closing marker; it is not stripped.
    QCOMPARE(form.SerialData(), kPrintout);
    QVERIFY(!form.isVisible());
    QVERIFY(!form.IndicatorActive());
    QVERIFY(TDialogs::shownTexts().isEmpty());
}

void TestUiSerialWindows::readFails_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("totalTimeout");
    QTest::addColumn<QString>("error");

    // The text has CR LF but no ESC. With 5000 for the total, the expected error is the one about
    // the missing marker, not the total timeout. The second row shortens the total to 300 because
    // it has to run out.
    QTest::newRow("data without the marker")
        << "Suma: 100\r\n"_ba << 5000 << u"ReadCharTimeoutError, EOT not reached"_s;
    QTest::newRow("nothing arrives") << QByteArray() << 300 << u"ReadTimeoutError"_s;
}

void TestUiSerialWindows::readFails()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, totalTimeout);
    QFETCH(QString, error);
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty, totalTimeout), kEot, false);
    reader.setActive(true);
    TfrmComData form;

    // Already waiting on the line, so the short budget cannot run out first.
    QVERIFY(pty.send(kPrintout));
    // A successful read first gives SerialData known contents, so the failed read can be shown to
    // leave them untouched.
    QCOMPARE(form.GetSerialData(kEot, &reader), int(mrOk));
    const qsizetype errorsBefore = taskErrorLines().size();

    // The lambda uses locals by reference, which is fine because the modal call below does not
    // return before they are used. An empty array sends nothing, which is the second row's case.
    QTimer::singleShot(0, &form, [&] { pty.send(sent); });
    QCOMPARE(form.GetSerialData(kEot, &reader), int(mrCancel));
    // The bytes of the earlier read stay; nothing is shown to the operator.
    QCOMPARE(form.SerialData(), kPrintout);
    QVERIFY(!form.isVisible());
    QVERIFY(!form.IndicatorActive());
    QVERIFY(TDialogs::shownTexts().isEmpty());

    const QStringList errors = taskErrorLines();
    // Exactly one new line per failed read. This check also guarantees that the list is not empty
    // before last() is used.
    QCOMPARE(errors.size(), errorsBefore + 1);
    // Matches the whole line: timestamp, level padded with two blanks, then place and error, for
    // example "TfrmComData.GetSerialData - task - ReadTimeoutError". The fixed part is escaped
    // because its dot would otherwise match any character.
    const QRegularExpression entry(u"^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\\[Error  \\] "_s +
                                   QRegularExpression::escape(kTaskWhere + u" - "_s + error) + u"$"_s);
    QVERIFY2(entry.match(errors.last()).hasMatch(), qPrintable(errors.last()));
}

void TestUiSerialWindows::destroyedWhileReading()
{
    testsupport::TPtyPair pty;
    QVERIFY(pty.isOpen());
    TRS232 reader(settingsFor(pty, 300), kEot, false);
    reader.setActive(true);

    // On the heap, because the window is deleted from inside its own modal loop.
    auto* form = new TfrmComData;
    const QPointer<TfrmComData> alive(form);
    bool deleted = false;
    // The context is qApp, not the form, so the lambda does not run on behalf of the object it
    // deletes.
    QTimer::singleShot(0, qApp, [&] {
        delete form;
        deleted = true;
    });
    // Returns after its own object is gone, so nothing in GetSerialData may touch the window's
    // members once the loop has ended that way.
    const int result = form->GetSerialData(kEot, &reader);
    QVERIFY(deleted);
    QVERIFY(alive.isNull());
    // The exact code is left open; it just must not claim that data was read.
    QVERIFY(result != int(mrOk));
    // Delivers events still queued from the interrupted read, so that one aimed at the deleted
    // window would show up here and not in a later test.
    QCoreApplication::processEvents();

    // The read ended with the window: the reader is free for the next one.
    TfrmComData next;
    // Sent before the read starts, since this reader has a total timeout of only 300.
    QVERIFY(pty.send(kPrintout));
    QCOMPARE(next.GetSerialData(kEot, &reader), int(mrOk));
    QCOMPARE(next.SerialData(), kPrintout);
}

// Creates the QApplication that the widgets and their modal loops need, then runs the slots.
QTEST_MAIN(TestUiSerialWindows)
#include "test_ui_serialwindows.moc"
