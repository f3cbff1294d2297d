#pragma once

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

// Answers a sign-in prompt: picks the user, types the password and presses the button.
int signIn(QDialog* d, const QString& user, const QString& password);
// Adds a user of the given group to the database of the data folder in force, as an earlier run would have.
bool seedUser(int group, const QString& name, const QString& surname, const QString& password);
// Writes the data folder's settings file.
bool writeIni(const QByteArray& text);
// Runs the window's start-up with every modal dialog answered by a sign-in of user; true when it started.
bool startSignedIn(TfrrMain& window, const QString& user, const QString& password, const QStringList& arguments = {});

} // namespace testsupport
