#include "windowsupport.h"

#include "base/clock.h"
#include "base/datafolder.h"
#include "storage/dbconnection.h"
#include "testsupport.h"
#include "ui/dialogs.h"
#include "ui/mainwindow.h"
#include "users/userstore.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

namespace testsupport {

bool openWindowFixture(const QString& dir, bool debug, const QDateTime& now)
{
    TDialogs::setTestMode(true);
    TDialogs::reset();
    if (now.isValid())
        TClock::setNowProvider([now] { return now; });
    return debug ? openDebugJournal(dir) : openJournal(dir);
}

void closeWindowFixture()
{
    TClock::reset();
    TDialogs::reset();
    TDialogs::setTestMode(false);
    closeJournal();
}

int signIn(QDialog* d, const QString& user, const QString& password)
{
    auto* users = child<QComboBox>(d, "cbxUser");
    users->setCurrentIndex(users->findText(user));
    child<QLineEdit>(d, "edPassword")->setText(password);
    child<QPushButton>(d, "btLogin")->click();
    return d->result();
}

bool seedUser(int group, const QString& name, const QString& surname, const QString& password)
{
    TDbConnection db(QStringLiteral("seed"));
    if (!db.startUp(TDataFolder::databasePath()))
        return false;
    TdmUsers users(db.FDQuery1());
    users.Init();
    const bool added = users.AddNewUser(name, surname, password, QString(), group);
    db.close();
    return added;
}

bool writeIni(const QByteArray& text)
{
    QFile f(TDataFolder::iniPath());
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

bool startSignedIn(TfrrMain& window, const QString& user, const QString& password, const QStringList& arguments)
{
    TDialogs::setModalScript([user, password](QDialog* d) { return signIn(d, user, password); });
    return window.FormCreate(arguments);
}

} // namespace testsupport
