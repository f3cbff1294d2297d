#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

class QDialog;
class TfrrMain;

// Helpers of the window suites: the main window started with someone signed in, as the program starts it.
namespace testsupport {

template <typename T> T* child(QObject* parent, const char* name)
{
    return parent->findChild<T*>(QString::fromLatin1(name));
}

// A named child that a test expects to be there: said in the output when it is missing.
template <class T> T* part(const QObject& parent, const QString& name)
{
    T* found = parent.findChild<T*>(name);
    if (!found)
        qWarning("missing child %s", qPrintable(name));
    return found;
}

// A window suite's start, for the whole suite or for each case: the journal and the data folder in dir (debug
// entries on when asked), every dialog in test mode with no script or record left from before, and the clock
// standing at now when one is given.
bool openWindowFixture(const QString& dir, bool debug = false, const QDateTime& now = QDateTime());
// Its end: the dialogs out of test mode with their script and record gone, the clock running again, the journal
// closed and the data folder given back.
void closeWindowFixture();

// Answers a sign-in prompt: picks the user, types the password and presses the button.
int signIn(QDialog* d, const QString& user, const QString& password);
// Adds a user of the given group to the database of the data folder in force, as an earlier run would have.
bool seedUser(int group, const QString& name, const QString& surname, const QString& password);
// Writes the data folder's settings file.
bool writeIni(const QByteArray& text);
// Runs the window's start-up with every modal dialog answered by a sign-in of user; true when it started.
bool startSignedIn(TfrrMain& window, const QString& user, const QString& password, const QStringList& arguments = {});

// What the sign-in prompt and the user management window say, as they say it.
namespace usertexts {
inline const QString kChooseUser = QStringLiteral("Wybierz najpierw użytkownika z listy");
inline const QString kWrongPassword = QStringLiteral("Hasło jest nieprawidłowe");
inline const QString kFillAll = QStringLiteral("W celu dodania nowego użytkownika należy wypełnić wszystkie pola");
inline const QString kDifferentPasswords = QStringLiteral("Wprowadzone hasła muszą być takie same");
inline const QString kTooShort = QStringLiteral("Hasło musi mieć co najmniej 8 znaków");
inline const QString kEnableCaption = QStringLiteral("Tryb działania w tle");
inline const QString kDisableCaption = QStringLiteral("Zatrzymaj");
inline const QString kAdded = QStringLiteral("Dodano nowego użytkownika");
inline const QString kNotActive = QStringLiteral("To konto nie jest aktywne");
inline const QString kDisabled = QStringLiteral("Użytkownik został wyłączony");
inline const QString kRefused = QStringLiteral("To konto nie może zostać wyłączone");
inline const QString kFailed = QStringLiteral("Nie udało się wyłączyć wybranego użytkownika");
inline const QString kUnblocked = QStringLiteral("Użytkownik został odblokowany");
inline const QString kStillActive = QStringLiteral("To konto jest aktywne");
inline const QString kOwnBlock =
    QStringLiteral("Wybrane konto jest Twoim własnym. Po wylogowaniu nie będzie można się na nie "
                   "zalogować. Czy na pewno zablokować własne konto?");
inline const QString kPasswordChanged = QStringLiteral("Hasło zostało zmienione");
inline const QString kNoRightToChange = QStringLiteral("Brak uprawnień do zmiany hasła tego użytkownika");
} // namespace usertexts

} // namespace testsupport
