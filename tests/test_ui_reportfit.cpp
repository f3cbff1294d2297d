// The report dialog on screens of set sizes: each a screen of the offscreen platform, side by side, so that one
// run sees them all.
#include "model/countingresult.h"
#include "reception/serialalerts.h"
#include "ui/declaredamountbox.h"
#include "ui/dialogs.h"
#include "ui/reporteditdialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Width and height of each screen, left to right.
const QList<QSize> cScreens{{1024, 768}, {1366, 768}, {1280, 1024}};

TCalculating countOfLines(int lines)
{
    TCalculating c;
    c.title.title = u"RAPORT"_s;
    c.header = {u"0001"_s, u"07"_s, u"10:15:02"_s, u"2019-05-30"_s};
    c.data.mode = u"MIX"_s;
    c.data.currency = u"PLN"_s;
    for (int i = 0; i < lines; ++i) {
        c.data.items.append(
            testsupport::denomLine(QString::number(10 * (i + 1)), u"100"_s, u"0"_s, QString::number(1000 * (i + 1))));
    }
    return c;
}

// Alerts the way a bad day brings them: a totals mismatch, suspects and numbers stored before.
QList<TSerialAlert> manyAlerts()
{
    QList<TSerialAlert> alerts;
    for (int i = 0; i < 3; ++i) {
        TSerialAlert a;
        a.kind = TSerialAlert::Suspect;
        a.serialNo = u"AB%1"_s.arg(1234560 + i);
        a.source = u"lista banku z 2026-12-01, zgłoszenie policji nr 44/2026"_s;
        alerts.append(a);
    }
    for (int i = 0; i < 8; ++i) {
        TSerialAlert a;
        a.kind = TSerialAlert::StoredBefore;
        a.serialNo = u"CD%1"_s.arg(7654320 + i);
        a.reportId = 100 + i;
        a.reportDate = u"2026-12-15 10:15:09.417"_s;
        alerts.append(a);
    }
    TSerialAlert totals;
    totals.kind = TSerialAlert::TotalsMismatch;
    totals.message = u"Suma z wydruku (przyjęte 19 szt., kwota 2 700,00 PLN) nie zgadza się z pozycjami (przyjęte 15 "
                     u"szt., kwota 2 500,00 PLN) – sprawdź wydruk i popraw ilości"_s;
    alerts.append(totals);
    return alerts;
}

} // namespace

class TestUiReportFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TDialogs::setTestMode(true);
        QCOMPARE(QGuiApplication::screens().size(), cScreens.size());
    }

    void cleanupTestCase() { TDialogs::setTestMode(false); }

    void fitsTheScreen_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("alerts");
        QTest::addColumn<bool>("withParent");
        // The desk's font, at 0 points the platform's own.
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("points");
        for (int screen = 0; screen < cScreens.size(); ++screen) {
            const QByteArray size = QByteArray::number(cScreens.at(screen).width()) + 'x' +
                                    QByteArray::number(cScreens.at(screen).height());
            QTest::addRow("%s, a short count", size.constData()) << screen << 3 << false << true << QString() << 0;
            QTest::addRow("%s, alert band, long count", size.constData())
                << screen << 14 << true << true << QString() << 0;
            // Without a parent the dialog opens on the primary screen.
            if (screen == 0)
                QTest::addRow("%s, alert band, no main window", size.constData())
                    << screen << 14 << true << false << QString() << 0;
            // A font whose lines are taller than this platform's, as a Windows desk's are (16 px and more at 9 pt):
            // the parts of the details that keep their height give up room until they fit.
            QTest::addRow("%s, alert band, long count, Arial 10 pt", size.constData())
                << screen << 14 << true << true << u"Arial"_s << 10;
            if (screen == 0)
                QTest::addRow("%s, alert band, no main window, Arial 10 pt", size.constData())
                    << screen << 14 << true << false << u"Arial"_s << 10;
        }
    }

    // The whole frame on the screen, every control of the dialog in its window, nothing scrolled but the table.
    void fitsTheScreen()
    {
        QFETCH(int, screen);
        QFETCH(int, lines);
        QFETCH(bool, alerts);
        QFETCH(bool, withParent);
        QFETCH(QString, family);
        QFETCH(int, points);
        const QFont platformFont = QApplication::font();
        const auto restoreFont = qScopeGuard([&] { QApplication::setFont(platformFont); });
        if (points > 0)
            QApplication::setFont(QFont(family, points));
        QScreen* target = QGuiApplication::screens().at(screen);
        const QRect area = target->availableGeometry();
        QCOMPARE(area.size(), cScreens.at(screen));

        QWidget mainWindow;
        mainWindow.setScreen(target);
        mainWindow.setGeometry(area.adjusted(20, 40, -20, -20));
        if (withParent) {
            mainWindow.show();
            QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
        }
        TfrmReportEdit dlg(withParent ? &mainWindow : nullptr);
        TCalculating report = countOfLines(lines);
        if (alerts)
            dlg.setSerialAlerts(manyAlerts());
        QStringList changes;
        QRect frame;
        QRect inside;
        bool detailsScroll = false;
        bool tableScrolls = false;
        QStringList outside;
        int looks = 0;
        // What lies outside the dialog or is cut off, and whether the details scroll, as the dialog stands.
        const auto look = [&](const QString& when) {
            // The layout is final once the posted layout requests are done.
            QCoreApplication::processEvents();
            ++looks;
            detailsScroll = detailsScroll || dlg.sbDetails->verticalScrollBar()->maximum() > 0 ||
                            dlg.sbDetails->horizontalScrollBar()->maximum() > 0;
            QList<QWidget*> checked{dlg.btAccept, dlg.btCancel, dlg.mmNote,   dlg.lbAmount,
                                    dlg.btPayIn,  dlg.btPayOut, dlg.pcDetails};
            if (alerts)
                checked << dlg.lbSerialAlerts;
            if (dlg.btPayIn->isChecked())
                checked << dlg.gbDeclared;
            for (QWidget* w : std::as_const(checked)) {
                const QRect r(w->mapTo(&dlg, QPoint(0, 0)), w->size());
                if (!inside.contains(r) || w->visibleRegion().boundingRect().size() != w->size())
                    outside << when + w->objectName();
            }
        };
        TDialogs::setModalScript([&](QDialog* shown) {
            if (shown == &dlg) {
                QTest::qWait(0);
                // The frame is final once the first event round after showing is over.
                QCoreApplication::processEvents();
                frame = dlg.frameGeometry();
                inside = dlg.rect();
                tableScrolls = dlg.sgDenoms->verticalScrollBar()->maximum() > 0;
                look(QString());
                // A pay-in shows the declared amount's box as well.
                dlg.btPayIn->click();
                look(u"pay-in: "_s);
            }
            return int(mrCancel);
        });
        dlg.ShowReportDetails(report, false, changes);
        TDialogs::setModalScript({});

        QCOMPARE(looks, 2);
        QVERIFY2(area.contains(frame),
                 qPrintable(u"%1,%2 %3x%4"_s.arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(u" "_s)));
        QVERIFY(!detailsScroll);
        if (lines > 10 && area.height() < 1000)
            QVERIFY(tableScrolls);
        // A larger screen gives the dialog more room than the design size.
        if (area.height() > 900)
            QVERIFY(frame.height() > TfrmReportEdit::DesignHeight + 100);
        if (withParent)
            QVERIFY(frame.intersects(mainWindow.frameGeometry()));
    }
};

int main(int argc, char** argv)
{
    // Screens of the sizes a desk has, side by side; the frame margins of the offscreen windows stand in for a
    // window manager's.
    QTemporaryDir dir;
    QString screens;
    int x = 0;
    for (const QSize& size : cScreens) {
        if (!screens.isEmpty())
            screens += u","_s;
        screens +=
            uR"({"name":"S%1","x":%2,"y":0,"width":%3,"height":%4,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1})"_s
                .arg(x)
                .arg(x)
                .arg(size.width())
                .arg(size.height());
        x += size.width();
    }
    QFile config(dir.filePath(u"screens.json"_s));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(uR"({"windowFrameMargins":true,"screens":[%1]})"_s.arg(screens).toUtf8()) < 0)
        return 2;
    config.close();
    // The platform's arguments are split at every colon, a Windows drive's too: the file is named relative to
    // its folder, the working folder while the platform starts.
    const QString workingFolder = QDir::currentPath();
    if (!QDir::setCurrent(dir.path()))
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFileInfo(config).fileName().toLocal8Bit());
    QApplication app(argc, argv);
    if (!QDir::setCurrent(workingFolder))
        return 2;
    TestUiReportFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_ui_reportfit.moc"
