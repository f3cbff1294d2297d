/*
 * Builds the Polish messages about the database, data folder, settings file and kept printouts,
 * and shows two of them itself. The text functions only compose strings from their arguments, so
 * they can be called without a window. refuseFolderHeld decides whether a held data folder needs a
 * message at all, and showDataFolderProblem reports a folder that cannot be written; both print to
 * standard error before they open the dialog.
 */
#include "ui/startupmessages.h"

#include "base/singleinstance.h"
#include "storage/openfailure.h"
#include "ui/dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {
// Ends the database, user list and data folder messages. The notices about kept printouts,
// settings and an emptied database leave it out.
const QString Closing = QStringLiteral("Aplikacja zostanie zamknięta.");

// Callers pass text whose placeholders are already filled. The details are appended, not inserted
// with arg, so a percent sign in a system message stays as it is.
QString withDetails(const QString& text, const QString& details)
{
    return details.isEmpty() ? text : text + QStringLiteral("\n\nSzczegóły: ") + details;
}
} // namespace

// Each case supplies a sentence with one %1 for the path, filled in once after the switch. A new
// kind needs a case of its own with the same placeholder; without one the sentence stays empty and
// the path is not shown.
QString databaseProblemText(const TDbOpenFailure& failure, const QString& path)
{
    QString what;
    switch (failure.kind) {
    case TDbFailureKind::Locked:
        what = QStringLiteral("Baza danych %1 jest zablokowana przez inny program. Zamknij program, który jej "
                              "używa, i uruchom aplikację ponownie.");
        break;
    case TDbFailureKind::ReadOnly:
        what = QStringLiteral("Baza danych %1 jest tylko do odczytu, nie można w niej zapisywać raportów. Nadaj "
                              "uprawnienia do zapisu i uruchom aplikację ponownie.");
        break;
    case TDbFailureKind::Damaged:
        what = QStringLiteral("Plik %1 nie jest bazą danych aplikacji albo jest uszkodzony. Plik pozostaje "
                              "nietknięty.");
        break;
    case TDbFailureKind::Incomplete:
        what = QStringLiteral("Baza danych %1 jest niekompletna: brakuje w niej tabel aplikacji. Plik pozostaje "
                              "nietknięty.");
        break;
    case TDbFailureKind::TooNew:
        what = QStringLiteral("Baza danych %1 pochodzi z nowszej wersji aplikacji i ta wersja nie może jej używać. "
                              "Plik pozostaje nietknięty. Uruchom wersję, która go zapisała, albo nowszą.");
        break;
    case TDbFailureKind::CannotOpen:
        what = QStringLiteral("Nie można otworzyć ani utworzyć bazy danych %1.");
        break;
    case TDbFailureKind::NoAccess:
        what = QStringLiteral("Konto, na którym działa aplikacja, nie ma prawa odczytu bazy danych %1.");
        break;
    case TDbFailureKind::FolderNotWritable:
        what = QStringLiteral("Nie można zapisywać w folderze bazy danych %1.");
        break;
    case TDbFailureKind::DiskFull:
        what = QStringLiteral("Brak miejsca na dysku z bazą danych %1.");
        break;
    // These kinds have no specific advice to give and share the general sentence; the cause, if
    // known, appears only in the details.
    case TDbFailureKind::None:
    case TDbFailureKind::Missing:
    case TDbFailureKind::Other:
        what = QStringLiteral("Nie można użyć bazy danych %1.");
        break;
    }
    // The closing sentence comes before the details, so the details, which may be long, end the
    // message.
    return withDetails(what.arg(path) + QLatin1Char(' ') + Closing, failure.detail);
}

QString recoveredPartialsText(int count, const QString& folder)
{
    // The count is filled in first: digits cannot contain a placeholder, so the second arg finds
    // only the %2 of the sentence.
    return QStringLiteral("Wydruki przerwane przy poprzednim zakończeniu programu: %1. Zachowano je jako "
                          "niekompletne w folderze %2 i nie zapisano jako raporty. Wydrukuj te raporty ponownie "
                          "na urządzeniu.")
        .arg(count)
        .arg(folder);
}

QString heldTakenBackText(int count)
{
    return QStringLiteral("Wydruki zachowane przy poprzednim zamknięciu poza folderem danych (dysk nie przyjmował "
                          "zapisu): %1. Wróciły do skrzynki wydruków i są na liście „Wydruki”.")
        .arg(count);
}

QString heldSavedText(const QStringList& places)
{
    // The number is that of the places listed, so two paths give "2" followed by both, separated
    // by a comma.
    return QStringLiteral("Wydruki, których nie dało się zapisać w skrzynce wydruków: %1. Zachowano je tutaj: %2. "
                          "Wrócą do skrzynki przy następnym uruchomieniu programu.")
        .arg(places.size())
        .arg(places.join(QStringLiteral(", ")));
}

QString unprotectedSettingsText(const QString& path)
{
    return QStringLiteral("Plik ustawień %1 zawiera hasła, a mogą go czytać inne konta tego komputera. Program nie "
                          "może tego zmienić: ustaw prawa tak, by czytać go mógł tylko właściciel (chmod 600).")
        .arg(path);
}

QString emptyDatabaseText(const QString& path)
{
    return QStringLiteral("Plik bazy danych %1 był pusty (0 bajtów) – utworzono nową, pustą bazę. Jeśli były w nim "
                          "raporty, zamknij aplikację i odtwórz plik z kopii zapasowej.")
        .arg(path);
}

QString userListProblemText(const QString& path, const QString& reason)
{
    // The sentence carries its own trailing blank because Closing is joined on directly. An empty
    // reason leaves out the details part.
    return withDetails(QStringLiteral("Nie można odczytać listy użytkowników z bazy danych %1. ").arg(path) + Closing,
                       reason);
}

QString dataFolderProblemText(const QString& folder, const QString& reason)
{
    return withDetails(
        QStringLiteral("Nie można zapisywać w folderze danych %1. Ustawienia, baza danych i dziennik muszą "
                       "być w folderze z prawem zapisu. ")
                .arg(folder) +
            Closing,
        reason);
}

QString fallbackNoticeText(const QString& leftDatabase, const QString& dataFolder, bool installed)
{
    // Only the reason for using another folder depends on installed. The two sentences are filled
    // separately, so each has its own %1: the data folder in the first, the unused database in the
    // second.
    const QString why = installed
                            ? QStringLiteral("Zainstalowany program przechowuje dane w folderze %1. ")
                            : QStringLiteral("Folder programu nie pozwala na zapis, dlatego dane są przechowywane w "
                                             "folderze %1. ");
    return why.arg(dataFolder) + QStringLiteral("Baza danych %1 z folderu programu nie jest używana i zapisanych "
                                                "w niej raportów nie widać w tym oknie.")
                                     .arg(leftDatabase);
}

QString folderHeldText(const QString& folder, const QString& holder, qint64 pid)
{
    // The leading blank belongs to the fragment, so an unknown pid (0 or less) leaves no gap: 4120
    // gives "listen (proces 4120), która", 0 gives "listen, która".
    const QString process = pid > 0 ? QStringLiteral(" (proces %1)").arg(pid) : QString();
    // completeBaseName drops the folder and the last extension, so "/usr/bin/kasjer-cli" and
    // "kasjer-cli.exe" both count as the service. refuseFolderHeld makes the same comparison, and
    // the two must stay in step.
    if (QFileInfo(holder).completeBaseName() == QLatin1String("kasjer-cli"))
        return QStringLiteral("Folder danych %1 jest używany przez usługę kasjer-cli listen%2, która przyjmuje "
                              "raporty z urządzenia. Program nie może pracować na tych samych danych w tym samym "
                              "czasie. Zatrzymaj usługę (kasjer-cli close albo systemctl stop) i uruchom program "
                              "ponownie, albo pracuj dalej przez usługę.")
            .arg(folder, process);
    // The multi-argument arg replaces all markers in one pass, so a folder name that contains "%2"
    // is not filled in by the next value. An empty holder name is shown as "nieznany".
    return QStringLiteral("Folder danych %1 jest używany przez inny program%2 (%3). Program nie może pracować na "
                          "tych samych danych w tym samym czasie: zamknij tamten program i uruchom ten ponownie.")
        .arg(folder, process, holder.isEmpty() ? QStringLiteral("nieznany") : holder);
}

bool refuseFolderHeld(const QString& folder, TSingleInstance& instance, bool silent, QWidget* parent)
{
    // The listen service takes no window forward: it is named, with what to do. Any other holder is the desktop
    // program (of this or another build), asked to come forward; one that does not answer is named too.
    const bool listen = QFileInfo(instance.holderName()).completeBaseName() == QLatin1String("kasjer-cli");
    // With silent set, the || stops before signalFirstInstance, so a holder other than the service
    // is neither called forward nor reported, and the result is false. Otherwise false means the
    // holder answered; if it did not, the message below follows.
    if (!listen && (silent || instance.signalFirstInstance()))
        return false;
    const QString text = folderHeldText(folder, instance.holderName(), instance.holderPid());
    // The temporary byte array lives until the end of this statement, which is long enough for
    // fputs to read it.
    std::fputs((QStringLiteral("kasjer: ") + text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    TDialogs::MessageDlg(text, TMsgDlgType::Error, TMsgDlgButtons::OK, mrOk, parent);
    return true;
}

void showDataFolderProblem(const QString& folder, const QString& reason, QWidget* parent)
{
    // Kept in a variable because fputs in the next statement needs its buffer. The console line is
    // in English, while the dialog shows the Polish text with the same folder and reason.
    const QByteArray line =
        QStringLiteral("kasjer: the data folder %1 cannot be written (%2)\n").arg(folder, reason).toLocal8Bit();
    std::fputs(line.constData(), stderr);
    TDialogs::MessageDlg(dataFolderProblemText(folder, reason), TMsgDlgType::Error, TMsgDlgButtons::OK, mrOk, parent);
}
