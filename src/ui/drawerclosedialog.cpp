/*
 * Builds the window in which a drawer opening, close or correction is counted, compared with the
 * expected figures and signed by two people. The drawer book holds the session; the window keeps
 * only the typed texts and whether a blind count has been revealed. start() opens or continues a
 * session, the book's signals lead to refresh(), which rebuilds the grid from the book, and sign()
 * or giveUp() ends the session and hides the window. Refusals by the book arrive as exceptions and
 * turn into text for the operator, while other failures are logged as well.
 */
#include "ui/drawerclosedialog.h"

#include "base/journal.h"
#include "drawer/drawerbook.h"
#include "model/amountformat.h"
#include "model/countingresult.h"
#include "ui/dialogs.h"
#include "ui/dualcontroldialog.h"
#include "users/userstore.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// colCount stands last and so equals the number of columns; the header labels must follow this
// same order.
enum TColumn { colUnit, colDenom, colExpected, colCounted, colDifference, colCount };

// Figures are right-aligned by default so that their digits line up; names ask for left alignment.
QTableWidgetItem* cell(const QString& text, Qt::Alignment align = Qt::AlignRight | Qt::AlignVCenter)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

TfrmDrawerClose::TfrmDrawerClose(TDrawerBook& book, TdmUsers& users, QWidget* parent)
    : QDialog(parent), FBook(book), FUsers(users)
{
    setObjectName(u"frmDrawerClose"_s);
    setWindowTitle(u"Zamknięcie kasy"_s);
    resize(720, 600);
    auto* layout = new QVBoxLayout(this);
    lbInfo = new QLabel(this);
    lbInfo->setObjectName(u"lbCloseInfo"_s);
    lbInfo->setWordWrap(true);
    layout->addWidget(lbInfo);

    grdClose = new QTableWidget(0, colCount, this);
    grdClose->setObjectName(u"grdClose"_s);
    grdClose->setHorizontalHeaderLabels({u"Waluta"_s, u"Nominał"_s, u"Oczekiwano"_s, u"Policzono"_s, u"Różnica"_s});
    grdClose->verticalHeader()->setVisible(false);
    // The difference says most and gets the room that is left.
    grdClose->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    grdClose->horizontalHeader()->setSectionResizeMode(colDifference, QHeaderView::Stretch);
    grdClose->setWordWrap(false);
    grdClose->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdClose->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(grdClose, 1);

    btnCounted = new QPushButton(u"&Liczenie zakończone: pokaż stan oczekiwany"_s, this);
    btnCounted->setObjectName(u"btnCounted"_s);
    connect(btnCounted, &QPushButton::clicked, this, [this] {
        // From here expectedShown() is true, so refresh() fills in the expected figures, hides
        // this button and enables signing. There is no way back within the session: only the
        // opening of a new one clears the flag.
        FRevealed = true;
        refresh();
        edExplanation->setFocus();
    });
    layout->addWidget(btnCounted);

    // Cash the machine does not count (coins) or an opening without a count: an amount per currency by hand.
    auto* entry = new QHBoxLayout;
    auto* lbEntry = new QLabel(u"Kwota &wpisana ręcznie:"_s, this);
    edEntryUnit = new QLineEdit(u"PLN"_s, this);
    edEntryUnit->setObjectName(u"edEntryUnit"_s);
    edEntryUnit->setMaxLength(3);
    edEntryUnit->setMaximumWidth(60);
    edEntryAmount = new QLineEdit(this);
    edEntryAmount->setObjectName(u"edEntryAmount"_s);
    edEntryAmount->setPlaceholderText(u"np. 125,50"_s);
    lbEntry->setBuddy(edEntryUnit);
    auto* btnEntry = new QPushButton(u"Wpi&sz"_s, this);
    btnEntry->setObjectName(u"btnEntry"_s);
    btnEntry->setAutoDefault(false);
    entry->addWidget(lbEntry);
    entry->addWidget(edEntryUnit);
    entry->addWidget(edEntryAmount, 1);
    entry->addWidget(btnEntry);
    layout->addLayout(entry);
    connect(btnEntry, &QPushButton::clicked, this, [this] { enterAmount(); });

    lbExplanation = new QLabel(u"Wy&jaśnienie różnicy:"_s, this);
    edExplanation = new QPlainTextEdit(this);
    edExplanation->setObjectName(u"edExplanation"_s);
    // Tab moves on to the next field instead of writing a tab into the explanation.
    edExplanation->setTabChangesFocus(true);
    edExplanation->setMaximumHeight(70);
    lbExplanation->setBuddy(edExplanation);
    layout->addWidget(lbExplanation);
    layout->addWidget(edExplanation);

    FDual = new TDualControlBox(users, this);
    layout->addWidget(FDual);

    lbMessage = new QLabel(this);
    lbMessage->setObjectName(u"lbCloseMessage"_s);
    lbMessage->setWordWrap(true);
    QPalette warn = lbMessage->palette();
    warn.setColor(QPalette::WindowText, Qt::darkRed);
    lbMessage->setPalette(warn);
    layout->addWidget(lbMessage);

    auto* buttons = new QHBoxLayout;
    btnSign = new QPushButton(u"&Zatwierdź zamknięcie"_s, this);
    btnSign->setObjectName(u"btnSign"_s);
    btnGiveUp = new QPushButton(u"&Przerwij zamknięcie"_s, this);
    btnGiveUp->setObjectName(u"btnGiveUp"_s);
    auto* btnLater = new QPushButton(u"Zamknij &okno"_s, this);
    btnLater->setObjectName(u"btnLater"_s);
    btnLater->setToolTip(u"Zamknięcie pozostaje otwarte; kolejne liczenia trafiają do niego."_s);
    buttons->addWidget(btnSign);
    buttons->addWidget(btnGiveUp);
    buttons->addStretch(1);
    buttons->addWidget(btnLater);
    layout->addLayout(buttons);
    btnSign->setDefault(true);
    connect(btnSign, &QPushButton::clicked, this, [this] { sign(); });
    connect(btnGiveUp, &QPushButton::clicked, this, [this] { giveUp(); });
    // Only hides the window: the session stays open in the book, and start() later shows it again
    // with the explanation and the revealed state kept.
    connect(btnLater, &QPushButton::clicked, this, &QDialog::hide);

    // A hidden window skips the rebuild; start() refreshes before it shows the window, so nothing
    // stale appears.
    connect(&FBook, &TDrawerBook::sessionChanged, this, [this] {
        if (isVisible())
            refresh();
    });
    connect(&FBook, &TDrawerBook::positionChanged, this, [this] {
        if (isVisible())
            refresh();
    });
}

bool TfrmDrawerClose::start(qint32 cashierId, bool blind, int kind, qint32 corrects)
{
    try {
        // An open session is continued as it stands: cashierId, blind, kind and corrects are then
        // ignored, and the explanation already typed is kept.
        if (!FBook.session()) {
            FBook.openSession(cashierId, blind, kind, corrects);
            // Without this a blind count would start with its expected figures showing, because
            // the flag still stands from the previous one. It is cleared only after openSession()
            // has succeeded.
            FRevealed = false;
            edExplanation->clear();
        }
    } catch (const EDrawerRefused& e) {
        // Placed over the parent, since this window is usually not on the screen yet.
        TDialogs::MessageDlg(e.text(), TMsgDlgType::Warning, TMsgDlgButtons::OK, mrOk, parentWidget());
        return false;
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmDrawerClose.start"_s, QString::fromUtf8(e.what()));
        TDialogs::MessageDlg(u"Nie można otworzyć zamknięcia kasy: "_s + QString::fromUtf8(e.what()),
                             TMsgDlgType::Error, TMsgDlgButtons::OK, mrOk, parentWidget());
        return false;
    }
    // Titles and the actor come from the book's session and not from the arguments, because a
    // continued session may differ from what the caller asked for.
    const TDrawerSession& session = *FBook.session();
    setWindowTitle(session.kind == TDrawerCloseRecord::Opening ? u"Otwarcie kasy"_s
                   : session.corrects != 0                     ? u"Korekta zamknięcia kasy"_s
                                                               : u"Zamknięcie kasy"_s);
    btnSign->setText(session.kind == TDrawerCloseRecord::Opening ? u"&Zatwierdź otwarcie"_s
                                                                 : u"&Zatwierdź zamknięcie"_s);
    // The actor is the person recorded as counting, who in a continued session need not be
    // cashierId.
    FDual->setActor(session.counterId);
    lbMessage->clear();
    refresh();
    show();
    raise();
    activateWindow();
    (expectedShown() ? static_cast<QWidget*>(FDual->passwordEdit()) : static_cast<QWidget*>(btnCounted))->setFocus();
    return true;
}

// False only for a blind session not yet revealed. It is true without a session as well, so sign()
// has to test for the session separately.
bool TfrmDrawerClose::expectedShown() const
{
    const std::optional<TDrawerSession>& session = FBook.session();
    return !session || !session->blind || FRevealed;
}

QString TfrmDrawerClose::message() const
{
    return lbMessage->text();
}

void TfrmDrawerClose::refresh()
{
    const std::optional<TDrawerSession>& session = FBook.session();
    // Without a session only the grid is emptied; the labels and buttons keep their last state
    // until the next start().
    if (!session) {
        grdClose->setRowCount(0);
        return;
    }
    const bool shown = expectedShown();
    const TDrawerCloseUnits units = FBook.sessionUnits();
    // The count is passed as a string so that one arg() call fills all three places in a single
    // pass: a "%3" inside a user's name stays plain text.
    QString info = u"Liczy: %1. Otwarto %2. Policzono operacji: %3."_s.arg(
        [&] {
            const TUser* user = FUsers.ActiveUser(session->counterId);
            return user ? user->name + u' ' + user->surname : u"(nieznany)"_s;
        }(),
        session->openedAt.left(16), QString::number(session->counts.size()));
    // An entry of zero counts as no entry and is not mentioned.
    for (auto it = session->entered.cbegin(); it != session->entered.cend(); ++it)
        if (it.value() != 0)
            info += u" Wpisano ręcznie: %1."_s.arg(FormatMoney(it.value(), it.key()));
    if (session->corrects != 0)
        info += u" Korekta zamknięcia nr %1: liczy się to, co policzono wtedy."_s.arg(session->corrects);
    if (session->blind && !shown)
        info += u" Zamknięcie na ślepo: stan oczekiwany pokaże się po zakończeniu liczenia."_s;
    lbInfo->setText(info);
    btnCounted->setVisible(session->blind && !FRevealed);

    // The table needs its rows before items can be set: one total row for each unit and one for
    // each entry of its denominationDifferences(). PLN with two such entries and EUR with none
    // make 3 + 1 = 4 rows. The filling loop below must walk the same entries, or cells would fall
    // outside the table or rows stay blank.
    int rows = 0;
    for (const TDrawerCloseUnit& unit : units)
        rows += 1 + static_cast<int>(unit.denominationDifferences().size());
    grdClose->setRowCount(rows);
    int row = 0;
    QStringList order = units.keys();
    // "BON" goes to the end and the others keep their order: BON, EUR, PLN becomes EUR, PLN, BON.
    // A plain partition could shuffle the currencies.
    std::stable_partition(order.begin(), order.end(), [](const QString& unit) { return unit != u"BON"; });
    for (const QString& name : order) {
        const TDrawerCloseUnit& unit = units[name];
        const TDrawerFigure expected = unit.expected();
        QTableWidgetItem* caption = cell(name, Qt::AlignLeft | Qt::AlignVCenter);
        QFont bold = caption->font();
        bold.setBold(true);
        caption->setFont(bold);
        grdClose->setItem(row, colUnit, caption);
        grdClose->setItem(row, colDenom, cell(u"razem"_s, Qt::AlignLeft | Qt::AlignVCenter));
        grdClose->setItem(row, colExpected, cell(shown ? FormatMoney(expected.amount, name) : u"—"_s));
        grdClose->setItem(row, colCounted, cell(FormatMoney(unit.counted.amount, name)));
        QTableWidgetItem* difference = cell(shown ? differenceText(unit.difference(), name) : u"—"_s);
        // The colour depends on shown too, since red beside a dash would tell the cashier in a
        // blind close that the total is off.
        if (shown && unit.difference() != 0)
            difference->setForeground(Qt::darkRed);
        // The difference item is passed by its pointer because it enters the grid only after this
        // loop.
        for (QTableWidgetItem* item : {grdClose->item(row, colExpected), grdClose->item(row, colCounted), difference})
            item->setFont(bold);
        grdClose->setItem(row, colDifference, difference);
        ++row;
        const QMap<QString, TDrawerPieces> differences = unit.denominationDifferences();
        for (const QString& denom : sortedDenominations(differences.keys())) {
            grdClose->setItem(row, colUnit, cell(QString(), Qt::AlignLeft));
            grdClose->setItem(row, colDenom, cell(denom, Qt::AlignLeft | Qt::AlignVCenter));
            // A denomination that is only expected or only counted still gets both cells, as
            // value() gives a default for the side that lacks it.
            grdClose->setItem(row, colExpected,
                              cell(shown ? u"%1 szt."_s.arg(expected.denominations.value(denom).pieces) : u"—"_s));
            grdClose->setItem(row, colCounted, cell(u"%1 szt."_s.arg(unit.counted.denominations.value(denom).pieces)));
            QTableWidgetItem* item = cell(shown ? pieceDifferenceText(differences.value(denom), name) : u"—"_s);
            if (shown && differences.value(denom) != TDrawerPieces{})
                item->setForeground(Qt::darkRed);
            grdClose->setItem(row, colDifference, item);
            ++row;
        }
    }
    // An opening never asks for an explanation. sign() applies the same condition, so the two must
    // change together or the caption would promise something else than signing demands.
    const bool differs = session->kind != TDrawerCloseRecord::Opening && hasDifference(units);
    lbExplanation->setText(differs && shown ? u"Wy&jaśnienie różnicy (wymagane):"_s : u"Wy&jaśnienie różnicy:"_s);
    // A blind session cannot be signed before the cashier has declared the count finished.
    btnSign->setEnabled(shown);
}

// Goes from the cheap checks to the binding step: session and reveal, then the explanation, then
// the second person's approval, and last the book's own signing. Each failure returns nothing and
// leaves the window open with the typed explanation intact, so the operator can correct and try
// again.
std::optional<TDrawerCloseRecord> TfrmDrawerClose::sign()
{
    lbMessage->clear();
    // The disabled button is not enough, since this method is public and can be called directly.
    if (!FBook.session() || !expectedShown())
        return std::nullopt;
    const TDrawerCloseUnits units = FBook.sessionUnits();
    if (FBook.session()->kind != TDrawerCloseRecord::Opening && hasDifference(units) &&
        edExplanation->toPlainText().trimmed().isEmpty()) {
        // Said before the password is asked for: nothing of the second person is spent on it.
        lbMessage->setText(u"Różnica wymaga pisemnego wyjaśnienia."_s);
        edExplanation->setFocus();
        return std::nullopt;
    }
    const std::optional<TDualApproval> approval = FDual->approve();
    if (!approval)
        return std::nullopt;
    try {
        // What the two people saw: the open period's expected figures, or for a correction those its counts
        // give now.
        const TDrawerSession session = *FBook.session();
        // Stays empty for an opening, and for a correction whose earlier close the book does not
        // return. It goes to the book together with the approval, beside the figures the book
        // holds itself.
        TDrawerFigures shown;
        if (session.corrects != 0) {
            if (const std::optional<TDrawerCloseRecord> old = FBook.close(session.corrects))
                shown = old->expectedNow;
        } else if (session.kind != TDrawerCloseRecord::Opening) {
            shown = FBook.position().expected();
        }
        const TDrawerCloseRecord record = FBook.sign(*approval, shown, edExplanation->toPlainText());
        // Hidden before the signal, so whatever a receiver puts up does not appear behind or over
        // this window.
        hide();
        emit signedClose(record);
        return record;
    } catch (const EDrawerRefused& e) {
        // The grid is read again after a refusal, so the next attempt starts from the book's
        // present figures.
        lbMessage->setText(e.text());
        refresh();
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmDrawerClose.sign"_s, QString::fromUtf8(e.what()));
        lbMessage->setText(u"Zamknięcie nie zostało zapisane: "_s + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

bool TfrmDrawerClose::enterAmount()
{
    lbMessage->clear();
    // "1 234,50" as a person writes it, or "1234.50".
    QString text = edEntryAmount->text().trimmed();
    // Ordinary spaces and the no-break space (0xA0), which pasted amounts often carry, are dropped
    // and the comma becomes a point: "1 234,50" reaches textToAmount as "1234.50".
    text.remove(u' ').remove(QChar(0xA0)).replace(u',', u'.');
    try {
        const qint64 amount = textToAmount(text);
        // The currency is trimmed and upper-cased, so "pln" and "PLN" name the same entry.
        FBook.setEntry(edEntryUnit->text().trimmed().toUpper(), amount);
        // Cleared only after the book has taken the amount; a refused one stays in the field to be
        // corrected.
        edEntryAmount->clear();
        return true;
    } catch (const EConvertError&) {
        lbMessage->setText(u"Wpisz kwotę, np. 125,50."_s);
    } catch (const EDrawerRefused& e) {
        lbMessage->setText(e.text());
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmDrawerClose.enterAmount"_s, QString::fromUtf8(e.what()));
        lbMessage->setText(QString::fromUtf8(e.what()));
    }
    // Reached only after a failure, as success has already returned.
    edEntryAmount->setFocus();
    return false;
}

void TfrmDrawerClose::giveUp()
{
    if (!FBook.session())
        return;
    // "Nie" is the default answer, so a stray Enter or Escape leaves the count running.
    if (TDialogs::MessageDlg(u"Przerwać zamknięcie kasy? Policzone operacje pozostaną zapisane bez kierunku."_s,
                             TMsgDlgType::Confirmation, TMsgDlgButtons::YesNo, mrNo, this) != mrYes)
        return;
    try {
        // The window goes away only when the book has cancelled the session; if that throws, it
        // stays with the reason on it.
        FBook.cancelSession();
        hide();
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, u"TfrmDrawerClose.giveUp"_s, QString::fromUtf8(e.what()));
        lbMessage->setText(QString::fromUtf8(e.what()));
    }
}
