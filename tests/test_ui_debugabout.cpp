/*
 * Builds the debug window and the about box as real widgets and compares their text, geometry and
 * results with fixed expectations, next to a table of version strings for the formatter. Clock,
 * default locale, URL opener and dialog script are process-wide, so a test sets what it needs and
 * cleanup puts it back before the next test or data row. Dialog test mode instead lasts from
 * initTestCase to cleanupTestCase. The window from DebugWindow outlives a test, and so does the
 * text logged to it.
 */
#include "base/clock.h"
#include "base/version.h"
#include "ui/aboutbox.h"
#include "ui/debugwindow.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestUiDebugAbout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void appVersion_data();
    void appVersion();

    void debugWindowLayout();
    void logToWindowLine_data();
    void logToWindowLine();
    void debugWindowIsCreatedOnce();

    void aboutTexts();
    void aboutLinks_data();
    void aboutLinks();
    void aboutCloses_data();
    void aboutCloses();
};

void TestUiDebugAbout::initTestCase()
{
    TDialogs::setTestMode(true);
}

void TestUiDebugAbout::cleanupTestCase()
{
    TDialogs::reset();
    TDialogs::setTestMode(false);
}

// QtTest runs this after each data row too, and also when a failed check has left the test
// function early, which is why the settings are restored here and not at the end of the tests.
void TestUiDebugAbout::cleanup()
{
    TClock::reset();
    QLocale::setDefault(QLocale::system());
    // The opener set in aboutLinks refers to a list local to that test, so it must not stay
    // installed once the test has returned.
    TAboutBox::setUrlOpener({});
    TDialogs::reset();
}

void TestUiDebugAbout::appVersion_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("version");

    QTest::newRow("three parts") << u"1.0.0"_s << u"1.0.0.0"_s;
    QTest::newRow("two parts") << u"2.7"_s << u"2.7.0.0"_s;
    QTest::newRow("one part") << u"3"_s << u"3.0.0.0"_s;
    QTest::newRow("four parts") << u"1.2.3.45"_s << u"1.2.3.45"_s;
    QTest::newRow("leading zeros") << u"01.02.0.3"_s << u"1.2.0.3"_s;
    QTest::newRow("unknown") << QString() << u"?"_s;
    QTest::newRow("five parts") << u"1.2.3.4.5"_s << u"?"_s;
    QTest::newRow("letters") << u"1.2-beta"_s << u"?"_s;
    QTest::newRow("empty part") << u"1..2"_s << u"?"_s;
    QTest::newRow("sign") << u"1.+2"_s << u"?"_s;
}

void TestUiDebugAbout::appVersion()
{
    QFETCH(QString, raw);
    QFETCH(QString, version);
    QCOMPARE(formatAppVersion(raw), version);

    const QString program = GetAppVersion();
    QVERIFY2(QRegularExpression(u"^\\d+\\.\\d+\\.\\d+\\.\\d+$"_s).match(program).hasMatch(), qPrintable(program));
    // A prefix is enough here, as GetAppVersion may have added parts to a KASJER_VERSION that has
    // fewer than four.
    QVERIFY(program.startsWith(QStringLiteral(KASJER_VERSION)));
}

void TestUiDebugAbout::debugWindowLayout()
{
    TfrmDebug window;
    QCOMPARE(window.windowTitle(), u"Debug"_s);
    QVERIFY(window.isWindow());
    QVERIFY(!window.isModal());
    window.show();
    // The layout gives the children their final geometry when the window is shown, so the size
    // checks come after this wait.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(746, 466));
    QVERIFY(window.mmLog->isReadOnly());
    QCOMPARE(window.mmLog->font().family(), u"Consolas"_s);
    QCOMPARE(window.mmLog->font().styleHint(), QFont::Monospace);
    // The memo fills everything above the 74-high bottom panel.
    QCOMPARE(window.Panel1->height(), 74);
    // QRect::bottom() is top + height - 1: in a window 466 high the panel runs from 392 to 465,
    // and the memo above it ends at 391.
    QCOMPARE(window.Panel1->geometry().bottom(), window.height() - 1);
    QCOMPARE(window.mmLog->geometry().top(), 0);
    QCOMPARE(window.mmLog->geometry().bottom() + 1, window.Panel1->geometry().top());
}

void TestUiDebugAbout::logToWindowLine_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("line");

    QTest::newRow("Polish: 24-hour clock with seconds")
        << QLocale(QLocale::Polish, QLocale::Poland) << u"13:05:09 >> Suma: 100 zł"_s;
    QTest::newRow("US English: 12-hour clock")
        << QLocale(QLocale::English, QLocale::UnitedStates) << u"1:05:09 PM >> Suma: 100 zł"_s;
}

void TestUiDebugAbout::logToWindowLine()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, line);
    QLocale::setDefault(locale);
    // The 250 ms have no trace in the expected lines: the time is logged in whole seconds, in the
    // format of the default locale.
    TClock::setNowProvider([] { return QDateTime(QDate(2024, 3, 5), QTime(13, 5, 9, 250)); });
    TfrmDebug window;
    window.LogToWindow(u"Suma: 100 zł"_s);
    QCOMPARE(window.mmLog->toPlainText(), line);
}

// The final comparison covers the whole log, so it holds only while no earlier test has written
// through DebugWindow.
void TestUiDebugAbout::debugWindowIsCreatedOnce()
{
    TClock::setNowProvider([] { return QDateTime(QDate(2024, 3, 5), QTime(8, 0, 1)); });
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    TfrmDebug* first = DebugWindow();
    QVERIFY(first != nullptr);
    QVERIFY(!first->isVisible());
    first->LogToWindow(u"raw"_s);
    TfrmDebug* second = DebugWindow();
    QCOMPARE(second, first);
    second->LogToWindow(u"{\"id\":\"0\"}"_s);
    QCOMPARE(first->mmLog->toPlainText(), u"08:00:01 >> raw\n08:00:01 >> {\"id\":\"0\"}"_s);
}

void TestUiDebugAbout::aboutTexts()
{
    TAboutBox box;
    QCOMPARE(box.windowTitle(), u"O programie..."_s);
    QCOMPARE(box.ProductName->text(), u"Norvex kasjer"_s);
    QCOMPARE(box.Version->text(), u"Wersja "_s + GetAppVersion());
    QVERIFY2(QRegularExpression(u"\\d\\d-\\d\\d\\d "_s).match(box.lbAddress->text()).hasMatch(),
             qPrintable(box.lbAddress->text()));
    QCOMPARE(box.lbPhone->text(), TAboutBox::PhoneNumber());
    QCOMPARE(box.lbEmail->text(), TAboutBox::EmailAddress());
    QVERIFY(TAboutBox::EmailAddress().endsWith(u"@norvex.pl"_s));
    QCOMPARE(box.OKButton->text(), u"Zamknij"_s);
    QVERIFY(box.OKButton->isDefault());
    QVERIFY(!box.windowFlags().testFlag(Qt::WindowCloseButtonHint));

    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Equal minimum and maximum sizes mean that the user cannot resize the box.
    QCOMPARE(box.minimumSize(), box.maximumSize());
    QCOMPARE(box.size(), box.minimumSize());
}

void TestUiDebugAbout::aboutLinks_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("url");

    QTest::newRow("phone") << u"lbPhone"_s << u"tel:+48618524730"_s;
    QTest::newRow("e-mail") << u"lbEmail"_s << u"mailto:biuro@norvex.pl?subject=Mail z programu Norvex Rozado"_s;
}

void TestUiDebugAbout::aboutLinks()
{
    QFETCH(QString, label);
    QFETCH(QString, url);
    QList<QUrl> opened;
    TAboutBox::setUrlOpener([&](const QUrl& u) { opened << u; });
    TAboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    // A click elsewhere opens nothing.
    QTest::mouseClick(box.Version, Qt::LeftButton);
    QVERIFY(opened.isEmpty());

    // The data row gives the label's object name, so the labels must keep object names equal to
    // their member names.
    QTest::mouseClick(box.findChild<QLabel*>(label), Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
    // QUrl::toString() shows encoded spaces as plain ones, so the subject is compared in readable
    // form.
    QCOMPARE(opened.first().toString(), url);
    QVERIFY(opened.first().isValid());
    QVERIFY(box.isVisible());
}

void TestUiDebugAbout::aboutCloses_data()
{
    // Key 0 stands for a click on the button. Enter gives the same result through the default
    // button, while Escape rejects.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");

    QTest::newRow("Zamknij button") << 0 << int(mrOk);
    QTest::newRow("Enter key") << int(Qt::Key_Return) << int(mrOk);
    QTest::newRow("Escape key") << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

void TestUiDebugAbout::aboutCloses()
{
    QFETCH(int, key);
    QFETCH(int, result);
    TAboutBox box;
    bool closed = false;
    // The script acts on the dialog that ExecModal hands it. It reads the visibility before it
    // returns, so closed shows that the click or key itself closed the box; a dialog of another
    // type leaves closed false and fails the test.
    TDialogs::setModalScript([&](QDialog* shown) {
        auto* about = qobject_cast<TAboutBox*>(shown);
        if (about == nullptr)
            return int(mrNone);
        if (key == 0)
            about->OKButton->click();
        else
            QTest::keyClick(about, Qt::Key(key));
        closed = !about->isVisible();
        return about->result();
    });
    QCOMPARE(TDialogs::ExecModal(&box), result);
    QVERIFY(closed);
}

QTEST_MAIN(TestUiDebugAbout)
#include "test_ui_debugabout.moc"
