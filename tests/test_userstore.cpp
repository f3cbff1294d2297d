#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "storage/dbconnection.h"
#include "users/accountidentity.h"
#include "users/userstore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>

#include <sddl.h>
#else
#include <unistd.h>
#endif

class TestDmUsers : public QObject
{
    Q_OBJECT

    QTemporaryDir FLogDir;
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TDbConnection> FDb;
    std::unique_ptr<TdmUsers> FUsers;
    QString FSid;
    QDateTime FNow;

    QVariant scalar(const QString& text, const TSqlParams& params = {})
    {
        FDb->exec(text, params);
        QSqlQuery& q = FDb->FDQuery1();
        const QVariant v = q.next() ? q.value(0) : QVariant();
        q.finish();
        return v;
    }

    QVariant column(const QString& name, int id)
    {
        return scalar(QStringLiteral("SELECT ") + name + QStringLiteral(" FROM users WHERE id = :id"),
                      {{QStringLiteral("id"), id}});
    }

    // Adds a user and returns its id.
    int add(const QString& name, int group, const QString& password = QStringLiteral("tajne"))
    {
        if (!FUsers->AddNewUser(name, QStringLiteral("Nowak"), password, QString(), group))
            return -1;
        return scalar(QStringLiteral("SELECT MAX(id) FROM users")).toInt();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FLogDir.isValid());
        TDataFolder::setOverride(FLogDir.path());
        QVERIFY(
            TJournal::open(FLogDir.path(), QStringLiteral("kasjer"), QStringLiteral("kasjer"), QStringLiteral("1")));
    }

    void cleanupTestCase()
    {
        TJournal::close();
        TDataFolder::clearOverride();
    }

    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        FDb = std::make_unique<TDbConnection>();
        QVERIFY(FDb->startUp(FDir->filePath(QStringLiteral("data.dbs"))));
        FNow = QDateTime(QDate(2024, 3, 5), QTime(9, 30, 0, 250));
        TClock::setNowProvider([this] { return FNow; });
        FUsers = std::make_unique<TdmUsers>(FDb->FDQuery1());
        FSid = QStringLiteral("S-1-5-21-1000-2000-3000-1001");
        FUsers->setSIDProvider([this] { return FSid; });
        FUsers->Init();
    }

    void cleanup()
    {
        TClock::reset();
        FUsers.reset();
        FDb.reset();
        FDir.reset();
    }

    void passwordHash_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QString>("knownHash");
        QTest::newRow("empty") << QString() << QByteArray()
                               << "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE"
                                  "47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A538327AF927DA3E";
        QTest::newRow("abc") << "abc" << QByteArray("abc")
                             << "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
                                "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F";
        QTest::newRow("Polish letters as UTF-8")
            << QStringLiteral("zażółć") << QByteArray("za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87") << QString();
        QTest::newRow("blanks kept") << " x " << QByteArray(" x ") << QString();
    }

    void passwordHash()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, utf8);
        QFETCH(QString, knownHash);
        const QString hash = TdmUsers::Sha512Hex(password);
        QCOMPARE(hash.size(), 128);
        QCOMPARE(hash, hash.toUpper());
        QCOMPARE(hash,
                 QString::fromLatin1(QCryptographicHash::hash(utf8, QCryptographicHash::Sha512).toHex().toUpper()));
        if (!knownHash.isEmpty())
            QCOMPARE(hash, knownHash);
    }

    void emptyDatabase()
    {
        QCOMPARE(FUsers->UserCount(), 0);
        QCOMPARE(FUsers->CurrentUserId(), -1);
        QVERIFY(!FUsers->CurrentUser());
        QCOMPARE(FUsers->GroupIdToName(0), QString());
        QVERIFY(!FUsers->TryWindowsIntegratedLogin());
    }

    void newUserRecord()
    {
        const int id = add(QStringLiteral("Ala"), 1);
        QVERIFY(id > 0);
        QCOMPARE(FUsers->UserCount(), 1);
        QCOMPARE(column(QStringLiteral("active"), id).toInt(), 1);
        QCOMPARE(column(QStringLiteral("id_group"), id).toInt(), 1);
        QCOMPARE(column(QStringLiteral("dt_add"), id).toString(), QStringLiteral("2024-03-05 09:30:00.250"));
        QCOMPARE(column(QStringLiteral("dt_last_login"), id).toString(), QStringLiteral("1899-12-30"));
        QCOMPARE(column(QStringLiteral("password"), id).toString(), TdmUsers::Sha512Hex(QStringLiteral("tajne")));
        QCOMPARE(column(QStringLiteral("quote(id_softnet)"), id).toString(), QStringLiteral("''"));

        // Loaded records carry zero dates whatever the file holds.
        const TUser* user = FUsers->UsersList().at(id).get();
        QCOMPARE(user->dtAdd, dbZeroDateTime());
        QCOMPARE(user->dtLastLogin, dbZeroDateTime());
        QCOMPARE(user->name, QStringLiteral("Ala"));
        QCOMPARE(user->surname, QStringLiteral("Nowak"));

        FNow = FNow.addSecs(3600);
        QVERIFY(FUsers->hndOnPswdVerify(id, QStringLiteral("tajne")));
        QCOMPARE(column(QStringLiteral("dt_last_login"), id).toString(), QStringLiteral("2024-03-05 10:30:00.250"));
        QCOMPARE(FUsers->CurrentUserId(), id);
        QCOMPARE(FUsers->CurrentUser()->id, id);
    }

    void addNewUserHandler()
    {
        QVERIFY(!FUsers->hndOnAddNewUser(nullptr));
        const TUser typed(0, 3, 1, QStringLiteral("Ewa"), QStringLiteral("Lis"), QStringLiteral("haslo"), QDateTime(),
                          QDateTime(), QStringLiteral("K01"));
        QVERIFY(FUsers->hndOnAddNewUser(&typed));
        const int id = scalar(QStringLiteral("SELECT MAX(id) FROM users")).toInt();
        QCOMPARE(column(QStringLiteral("id_softnet || '/' || id_group"), id).toString(), QStringLiteral("K01/3"));
        QVERIFY(FUsers->hndOnPswdVerify(id, QStringLiteral("haslo")));
    }

    void passwordCheck_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("lowerCaseHashInFile");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right password") << "Tajne1" << false << true;
        QTest::newRow("differs in letter case") << "tajne1" << false << false;
        QTest::newRow("trailing blank") << "Tajne1 " << false << false;
        QTest::newRow("hash stored in lower case") << "Tajne1" << true << false;
    }

    void passwordCheck()
    {
        QFETCH(QString, typed);
        QFETCH(bool, lowerCaseHashInFile);
        QFETCH(bool, accepted);
        const int id = add(QStringLiteral("Ala"), 2, QStringLiteral("Tajne1"));
        if (lowerCaseHashInFile) {
            FDb->exec(QStringLiteral("UPDATE users SET password = lower(password)"));
            FUsers->Init();
        }
        QCOMPARE(FUsers->hndOnPswdVerify(id, typed), accepted);
        QCOMPARE(FUsers->CurrentUserId(), accepted ? id : -1);
        QCOMPARE(column(QStringLiteral("dt_last_login"), id).toString(),
                 accepted ? QStringLiteral("2024-03-05 09:30:00.250") : QStringLiteral("1899-12-30"));
        QVERIFY(!FUsers->hndOnPswdVerify(id + 100, QStringLiteral("Tajne1")));
    }

    void changePassword()
    {
        const int id = add(QStringLiteral("Ala"), 2);
        QVERIFY(FUsers->ChangeUserPassword(id, QStringLiteral("nowe")));
        QVERIFY(!FUsers->hndOnPswdVerify(id, QStringLiteral("tajne")));
        QVERIFY(FUsers->hndOnPswdVerify(id, QStringLiteral("nowe")));
        QVERIFY(!FUsers->ChangeUserPassword(id + 100, QStringLiteral("x")));
    }

    void deactivate_data()
    {
        QTest::addColumn<QList<int>>("groups"); // the users present, by group; the first is the one deactivated
        QTest::addColumn<int>("result");
        QTest::newRow("only active administrator") << QList<int>{1, 2} << 1;
        QTest::newRow("one of two administrators") << QList<int>{1, 1} << 0;
        QTest::newRow("last of group 2") << QList<int>{2, 1} << 0;
        QTest::newRow("last of group 3") << QList<int>{3, 1} << 0;
        QTest::newRow("missing id") << QList<int>{} << -1;
    }

    void deactivate()
    {
        QFETCH(QList<int>, groups);
        QFETCH(int, result);
        QList<int> ids;
        for (int group : groups)
            ids.append(add(QStringLiteral("U"), group));
        const int target = ids.isEmpty() ? 999 : ids.first();
        QCOMPARE(FUsers->DeactivateUser(target), result);
        if (!ids.isEmpty())
            QCOMPARE(column(QStringLiteral("active"), target).toInt(), result == 0 ? 0 : 1);
    }

    void deactivatedUserCannotSignInAgain()
    {
        add(QStringLiteral("Admin"), 1);
        const int id = add(QStringLiteral("Ola"), 3);
        QVERIFY(FUsers->hndOnPswdVerify(id, QStringLiteral("tajne")));
        QCOMPARE(FUsers->DeactivateUser(id), 0);
        QCOMPARE(FUsers->CurrentUserId(), id); // stays signed in until sign-out

        std::unique_ptr<TUsersBaseList> list;
        FUsers->hndOnNeedUsersBaseList(list);
        QVERIFY(list);
        QCOMPARE(list->size(), 1);
        QVERIFY(!list->contains(id));
        QVERIFY(!FUsers->hndOnPswdVerify(id, QStringLiteral("tajne")));
    }

    void groupNames_data()
    {
        QTest::addColumn<int>("signedInGroup"); // 0: nobody signed in
        QTest::addColumn<int>("idGroup");
        QTest::addColumn<QString>("name");
        QTest::newRow("1") << 0 << 1 << "Administrator";
        QTest::newRow("2") << 0 << 2 << "Skarbnik";
        QTest::newRow("3") << 0 << 3 << "Rozado";
        QTest::newRow("4") << 0 << 4 << "";
        QTest::newRow("negative") << 0 << -1 << "";
        QTest::newRow("0, nobody signed in") << 0 << 0 << "";
        QTest::newRow("0, a Skarbnik signed in") << 2 << 0 << "Skarbnik";
    }

    void groupNames()
    {
        QFETCH(int, signedInGroup);
        QFETCH(int, idGroup);
        QFETCH(QString, name);
        if (signedInGroup != 0)
            QVERIFY(FUsers->hndOnPswdVerify(add(QStringLiteral("A"), signedInGroup), QStringLiteral("tajne")));
        QCOMPARE(FUsers->GroupIdToName(idGroup), name);
    }

    void listHandlers()
    {
        std::unique_ptr<TGroupsList> groups;
        FUsers->hndOnNeedGroupsList(groups);
        QVERIFY(groups);
        QCOMPARE(groups->size(), size_t(3));
        QCOMPARE(groups->at(3)->descr, QStringLiteral("Rozado"));

        // With the database gone neither handler raises: the user list is empty, the group list absent.
        add(QStringLiteral("Ala"), 1);
        FDb->close();
        std::unique_ptr<TUsersBaseList> users;
        FUsers->hndOnNeedUsersBaseList(users);
        QVERIFY(users);
        QVERIFY(users->isEmpty());
        FUsers->hndOnNeedGroupsList(groups);
        QVERIFY(!groups);
    }

    void windowsAccountLink()
    {
        const int a = add(QStringLiteral("A"), 1);
        const int b = add(QStringLiteral("B"), 2);
        QVERIFY(FUsers->hndOnPswdVerify(a, QStringLiteral("tajne")));
        QVERIFY(!FUsers->LinkedAccountActive());
        QCOMPARE(FUsers->SaveWindowsSIDForCurrentUser(true), quint8(0));
        QVERIFY(FUsers->LinkedAccountActive());

        // Linking B to the same account takes the link away from A.
        QVERIFY(FUsers->hndOnPswdVerify(b, QStringLiteral("tajne")));
        FUsers->SaveWindowsSIDForCurrentUser(true);
        QCOMPARE(column(QStringLiteral("SID"), a).toString(), QString());
        QCOMPARE(column(QStringLiteral("SID"), b).toString(), FSid);
        QVERIFY(FUsers->hndOnPswdVerify(a, QStringLiteral("tajne")));
        FNow = FNow.addDays(1);
        QVERIFY(FUsers->TryWindowsIntegratedLogin());
        QCOMPARE(FUsers->CurrentUserId(), b);
        QCOMPARE(column(QStringLiteral("dt_last_login"), b).toString(), QStringLiteral("2024-03-06 09:30:00.250"));

        // Another account is not linked to anyone.
        FSid = QStringLiteral("S-1-5-21-9-9-9-500");
        QVERIFY(!FUsers->LinkedAccountActive());
        QVERIFY(!FUsers->TryWindowsIntegratedLogin());
        FSid = QStringLiteral("S-1-5-21-1000-2000-3000-1001");

        // Unlinking writes the empty text, not NULL.
        QCOMPARE(FUsers->SaveWindowsSIDForCurrentUser(false), quint8(0));
        QCOMPARE(column(QStringLiteral("quote(SID)"), b).toString(), QStringLiteral("''"));
        QVERIFY(!FUsers->LinkedAccountActive());
        QVERIFY(!FUsers->TryWindowsIntegratedLogin());
    }

    void deactivatedUserNotSignedInThroughLink()
    {
        add(QStringLiteral("Admin"), 1);
        const int id = add(QStringLiteral("Ola"), 2);
        QVERIFY(FUsers->hndOnPswdVerify(id, QStringLiteral("tajne")));
        FUsers->SaveWindowsSIDForCurrentUser(true);
        QCOMPARE(FUsers->DeactivateUser(id), 0);
        QVERIFY(!FUsers->TryWindowsIntegratedLogin());
    }

    void accountFailureReachesTheCaller()
    {
        FUsers->setSIDProvider([]() -> QString { throw EOSError("System Error.  Code: 5."); });
        QVERIFY_THROWS_EXCEPTION(EOSError, FUsers->TryWindowsIntegratedLogin());
    }

#ifdef Q_OS_WIN
    // The SID of the process token is the one Windows gives for the signed-in account's name.
    void currentAccountSid()
    {
        wchar_t name[257];
        DWORD nameLength = 257;
        QVERIFY(::GetUserNameW(name, &nameLength));
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD sidSize = sizeof sid;
        wchar_t domain[256];
        DWORD domainLength = 256;
        SID_NAME_USE use;
        QVERIFY(::LookupAccountNameW(nullptr, name, sid, &sidSize, domain, &domainLength, &use));
        LPWSTR text = nullptr;
        QVERIFY(::ConvertSidToStringSidW(sid, &text));
        const QString expected = QString::fromWCharArray(text);
        ::LocalFree(text);
        QVERIFY2(expected.startsWith(QStringLiteral("S-1-5-")), qPrintable(expected));
        QCOMPARE(CurrentWindowsSID(), expected);
    }
#else
    void currentAccountSid()
    {
        QCOMPARE(CurrentWindowsSID(), QStringLiteral("S-1-22-1-") + QString::number(getuid()));
    }
#endif
};

QTEST_GUILESS_MAIN(TestDmUsers)
#include "test_userstore.moc"
