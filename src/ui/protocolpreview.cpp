/*
 * Renders a difference protocol to a print preview or to a PDF file, both through
 * TProtocolRenderer. The preview asks for its pages by signal, and its added toolbar action runs
 * the same save function that can be called directly. A std::exception from rendering is logged in
 * either case; saving also tells the operator.
 */
#include "ui/protocolpreview.h"

#include "base/clock.h"
#include "base/journal.h"
#include "reports/protocolrenderer.h"
#include "ui/dialogs.h"

#include <QAction>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QToolBar>

using namespace Qt::StringLiterals;

bool saveDifferenceProtocolPdf(const TDifferenceProtocol& protocol, QWidget* parent)
{
    const QString proposed =
        u"protokol_roznicy_%1_%2.pdf"_s.arg(protocol.reportNo, TClock::now().toString(u"yyyyMMddHHmmss"_s));
    QString fileName = TDialogs::GetSaveFileName(parent, u"Zapisz PDF"_s, proposed, u"Pliki PDF (*.pdf)"_s);
    // An empty name means the dialog was cancelled: false without a message, whereas a failed
    // write returns false after showing one.
    if (fileName.isEmpty())
        return false;
    // Only a name with no suffix gets one: "protokol" becomes "protokol.pdf", while "protokol.1"
    // stays as typed.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += u".pdf"_s;
    try {
        TProtocolRenderer::SavePdf(protocol, fileName);
        return true;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TProtocolPreview.savePdf"_s, QString::fromUtf8(e.what()));
        TDialogs::MessageDlg(u"Nie można zapisać pliku "_s + fileName, TMsgDlgType::Error, TMsgDlgButtons::OK, mrNone,
                             parent);
        return false;
    }
}

void showDifferenceProtocol(const TDifferenceProtocol& protocol, QWidget* parent)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    printer.setFullPage(true);
    printer.setDocName(protocol.title);
    // The preview keeps a pointer to the printer, so the printer is declared first and destroyed
    // last. The handlers hold references to protocol and preview, and their connections end with
    // the preview, before this function returns.
    QPrintPreviewDialog preview(&printer, parent);
    preview.setObjectName(u"pvProtocol"_s);
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [&protocol](QPrinter* target) {
        // Called from the preview's event handling: nothing may escape from here.
        try {
            TProtocolRenderer(protocol).Print(target);
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, u"TProtocolPreview.paint"_s, QString::fromUtf8(e.what()));
        }
    });
    // The page view and toolbar are the dialog's own child widgets, found by type; if one is
    // absent, its step is skipped and the preview still opens.
    if (auto* pages = preview.findChild<QPrintPreviewWidget*>())
        pages->setZoomFactor(1.0);
    if (auto* toolBar = preview.findChild<QToolBar*>()) {
        auto* actSavePdf = new QAction(u"Zapisz PDF"_s, &preview);
        actSavePdf->setObjectName(u"actSavePdf"_s);
        toolBar->addSeparator();
        toolBar->addAction(actSavePdf);
        QObject::connect(actSavePdf, &QAction::triggered, &preview,
                         [&protocol, &preview] { saveDifferenceProtocolPdf(protocol, &preview); });
    }
    TDialogs::ExecModal(&preview);
}
