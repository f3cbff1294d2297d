// The main window's part in the drawer: the "Stan kasy" panel beside the report grid, the "Kasa" menu with the
// close, the opening, a correcting close and the printout of a close.
#include "base/clock.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "drawer/drawerbook.h"
#include "integrations/centralconnection.h"
#include "reception/desk.h"
#include "reports/closereport.h"
#include "ui/dialogs.h"
#include "ui/drawerclosedialog.h"
#include "ui/drawerpanel.h"
#include "ui/mainwindow.h"
#include "users/userstore.h"

#include <QAction>
#include <QDockWidget>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QScreen>
#include <QScrollArea>
#include <QToolBar>

using namespace Qt::StringLiterals;

namespace {

// The narrowest screen on which the panel starts beside the grid.
constexpr int kDrawerPanelScreenWidth = 1024;

// The panel shows cash figures: it goes with the menu, which the window hides while it is locked.
class TFollowVisibility : public QObject
{
public:
    // The parent owns this filter, while the follower is only pointed to and must live as long as
    // events can arrive. Here both belong to the main window.
    TFollowVisibility(QWidget* follower, QObject* parent) : QObject(parent), FFollower(follower) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Hiding is unconditional and leaves FWanted alone, so unlocking restores what the user
        // had: a wanted panel comes back with the menu bar, an unwanted one stays hidden.
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            FFollower->setVisible(event->type() == QEvent::Show && FWanted);
        // The event is passed on, so the menu bar still handles its own showing and hiding.
        return QObject::eventFilter(watched, event);
    }
    // What the user asked for, as distinct from what is visible now; a locked window hides the
    // panel with this still true.
    bool FWanted = true;

private:
    QWidget* FFollower;
};

} // namespace

// Needs the desk, the users, the configuration and the menu bar in place, and is meant to run
// once: each call would add another dock and another menu.
void TfrrMain::attachDrawer()
{
    TDrawerBook& book = FDesk->drawer();
    FDrawerPanel = new TDrawerPanel(book, this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(FDrawerPanel);
    // Lets the panel grow and shrink with the dock; otherwise it would keep its own size inside
    // the scroll area.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* dock = new QDockWidget(u"Stan kasy"_s, this);
    dock->setObjectName(u"dockDrawer"_s);
    // Without the closable feature the dock has no close button, so it is the menu action that
    // hides it, and the action's check mark and FWanted stay true to the choice.
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setWidget(scroll);
    dock->setMinimumWidth(260);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    // Beside the report grid the panel needs a screen of some width; on a smaller one it waits to be asked
    // for ("Kasa → Stan kasy"), so that the grid keeps its columns.
    auto* follow = new TFollowVisibility(dock, this);
    const QScreen* shownOn = screen();
    // At exactly 1024 available pixels the panel is shown, at 1023 it starts hidden. An unknown
    // screen counts as wide enough.
    follow->FWanted = !shownOn || shownOn->availableGeometry().width() >= kDrawerPanelScreenWidth;
    menuBar()->installEventFilter(follow);
    // The filter sees only later events, so the first state is set by hand. If the window is not
    // shown yet, the menu bar's Show event brings the dock in.
    dock->setVisible(follow->FWanted && menuBar()->isVisible());

    FfrmDrawerClose = new TfrmDrawerClose(book, *FdmUsers, this);
    connect(FfrmDrawerClose, &TfrmDrawerClose::signedClose, this, [this](const TDrawerCloseRecord& record) {
        if (TDialogs::MessageDlg(u"%1 zapisane. Wydrukować je?"_s.arg(TCloseReport::Title(record)),
                                 TMsgDlgType::Confirmation, TMsgDlgButtons::YesNo, mrYes, this) == mrYes)
            previewDrawerClose(record.id);
    });

    // Both helpers are evaluated at each click, so a later sign-in or a changed setting takes
    // effect without rebuilding the menu. With no user store the id is -1, which the actions
    // refuse.
    const auto cashier = [this] { return FdmUsers ? FdmUsers->CurrentUserId() : -1; };
    // Only "1", spaces aside, turns this on; an empty value or "true" does not.
    const auto blind = [this] { return FConfiguration->ReadSettings(u"drawer"_s, u"blind"_s).trimmed() == u"1"; };
    QMenu* menu = new QMenu(u"&Kasa"_s, this);
    menu->setObjectName(u"menuDrawer"_s);
    // Stays null if no menu has exactly this text, ampersand included; insertMenu then appends at
    // the end.
    QAction* before = nullptr;
    for (QAction* action : menuBar()->actions())
        if (action->text() == u"U&stawienia")
            before = action;
    menuBar()->insertMenu(before, menu);

    QAction* actClose = menu->addAction(u"&Zamknięcie kasy"_s);
    actClose->setObjectName(u"actDrawerClose"_s);
    actClose->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    connect(actClose, &QAction::triggered, this, [this, cashier, blind] {
        if (cashier() > 0)
            FfrmDrawerClose->start(cashier(), blind());
    });
    QAction* actOpening = menu->addAction(u"&Otwarcie kasy"_s);
    actOpening->setObjectName(u"actDrawerOpening"_s);
    connect(actOpening, &QAction::triggered, this, [this, cashier] {
        // The blind setting is not consulted for an opening or a correction: both pass false.
        if (cashier() > 0)
            FfrmDrawerClose->start(cashier(), false, TDrawerCloseRecord::Opening);
    });
    QAction* actCorrect = menu->addAction(u"&Korekta zamknięcia"_s);
    actCorrect->setObjectName(u"actDrawerCorrect"_s);
    connect(actCorrect, &QAction::triggered, this, [this, cashier] {
        if (cashier() <= 0)
            return;
        // The newest close whose period changed after it was signed and that nobody has corrected yet.
        try {
            for (const TDrawerCloseRecord& listed : FDesk->drawer().closes()) {
                if (listed.correctedBy != 0)
                    continue;
                // The full record is read again by id for changedAfterClose, and one that can't be
                // read is skipped. With 9 corrected, 8 unchanged and 7 changed, the dialog opens
                // for 7.
                const std::optional<TDrawerCloseRecord> record = FDesk->drawer().close(listed.id);
                if (record && record->changedAfterClose) {
                    FfrmDrawerClose->start(cashier(), false, TDrawerCloseRecord::Close, record->id);
                    return;
                }
            }
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, u"TfrrMain.actDrawerCorrect"_s, QString::fromUtf8(e.what()));
        }
        TDialogs::MessageDlg(u"Żadne zamknięcie nie czeka na korektę."_s, TMsgDlgType::Information, TMsgDlgButtons::OK,
                             mrOk, this);
    });
    menu->addSeparator();
    QAction* actPanel = menu->addAction(u"&Stan kasy"_s);
    actPanel->setObjectName(u"actDrawerPanel"_s);
    actPanel->setCheckable(true);
    // Set before the connection is made, so the initial state does not run the handler.
    actPanel->setChecked(follow->FWanted);
    connect(actPanel, &QAction::toggled, this, [dock, follow](bool on) {
        // Recorded along with the visibility; otherwise the next unlocking would bring back the
        // previous choice.
        follow->FWanted = on;
        dock->setVisible(on);
    });
    QAction* actPrint = menu->addAction(u"&Wydruk ostatniego zamknięcia"_s);
    actPrint->setObjectName(u"actDrawerPrint"_s);
    connect(actPrint, &QAction::triggered, this, [this] {
        try {
            const QList<TDrawerCloseRecord> closes = FDesk->drawer().closes();
            if (closes.isEmpty()) {
                TDialogs::MessageDlg(u"Kasa nie była jeszcze zamykana."_s, TMsgDlgType::Information, TMsgDlgButtons::OK,
                                     mrOk, this);
                return;
            }
            // Relies on closes() listing the newest first, as the search for a correction does.
            previewDrawerClose(closes.first().id);
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, u"TfrrMain.actDrawerPrint"_s, QString::fromUtf8(e.what()));
        }
    });
}

// Takes an id and reads the record afresh, so a close just signed and an older one go the same
// way. An id with no record shows nothing.
void TfrrMain::previewDrawerClose(qint32 closeId)
{
    try {
        const std::optional<TDrawerCloseRecord> record = FDesk->drawer().close(closeId);
        if (!record)
            return;
        TCentralSettings central = TCentralSettings::FromConfiguration(*FConfiguration);
        // Record, station and time are fixed once, so repeated painting and the saved PDF carry
        // the same print time.
        const TCloseReportContent content{*record, central.station, TClock::now().toString(u"yyyy-MM-dd HH:mm"_s)};
        QPrinter printer(QPrinter::HighResolution);
        // A4 with zero margins and full page gives the report the whole sheet as its coordinate
        // area.
        printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        printer.setFullPage(true);
        printer.setDocName(TCloseReport::Title(*record));
        // Declared after the printer it points to, so it is destroyed first.
        QPrintPreviewDialog preview(&printer, this);
        preview.setObjectName(u"pvDrawerClose"_s);
        // The dialog may ask for painting more than once. Errors are caught inside the handler
        // because exceptions must not travel through Qt's signal delivery.
        connect(&preview, &QPrintPreviewDialog::paintRequested, this, [content](QPrinter* target) {
            try {
                TCloseReport::Print(content, target);
            } catch (const std::exception& e) {
                AddToLog(TLogLevel::Error, u"TfrrMain.previewDrawerClose"_s, QString::fromUtf8(e.what()));
            }
        });
        // The toolbar belongs to Qt's own dialog and is looked up by type; if there is none, the
        // preview opens without the PDF action.
        if (auto* toolBar = preview.findChild<QToolBar*>()) {
            auto* actSavePdf = new QAction(u"Zapisz PDF"_s, &preview);
            actSavePdf->setObjectName(u"actSavePdf"_s);
            toolBar->addSeparator();
            toolBar->addAction(actSavePdf);
            connect(actSavePdf, &QAction::triggered, this, [this, content, &preview] {
                const QString proposed = u"zamkniecie_%1.pdf"_s.arg(content.record.id);
                QString file = TDialogs::GetSaveFileName(&preview, u"Zapisz PDF"_s, proposed, u"Pliki PDF (*.pdf)"_s);
                if (file.isEmpty())
                    return;
                // Only a name without a suffix is completed: "kasa" becomes "kasa.pdf", while
                // "kasa.txt" is kept.
                if (QFileInfo(file).suffix().isEmpty())
                    file += u".pdf"_s;
                try {
                    TCloseReport::SavePdf(content, file);
                } catch (const std::exception& e) {
                    AddToLog(TLogLevel::Error, u"TfrrMain.previewDrawerClose"_s, QString::fromUtf8(e.what()));
                    TDialogs::MessageDlg(u"Nie można zapisać pliku "_s + file, TMsgDlgType::Error, TMsgDlgButtons::OK,
                                         mrNone, &preview);
                }
            });
        }
        // Blocks until the preview is closed, which keeps the local printer and dialog alive for
        // the handlers above.
        TDialogs::ExecModal(&preview);
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrrMain.previewDrawerClose"_s, QString::fromUtf8(e.what()));
    }
}
