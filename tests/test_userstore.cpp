/*
 * Drives TdmUsers and TPasswordHash against a database that init() makes fresh and cleanup() drops
 * around each test. The clock and the Windows account come from lambdas that read FNow and FSid,
 * so a test moves time or changes the account by assigning a member. Users are mostly added
 * through add(), exercised through the sign-in and admin calls, and then checked by reading the
 * table itself with column(). A test that rewrites users by SQL calls Init() again so that the
 * object sees the change. The hash cost is shared by the whole process, so a test that changes it
 * has to put it back.
 */
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "storage/dbconnection.h"
#include "testsupport.h"
#include "users/accountidentity.h"
#include "users/passwordhash.h"
#include "users/userstore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>

#include <sddl.h>
#else
#include <unistd.h>
#endif

// Qt Test runs init() and cleanup() around each data row, not just each function, so one row does
// not see another's users. A _data function runs before init() and so cannot use FDb or FUsers.
class TestDmUsers : public QObject
{
    Q_OBJECT

    // Cheap enough for a suite that adds many users; productionCost checks the real one.
    static constexpr TPasswordHash::TCost kTestCost{256, 1, 1};

    // Belongs to the whole run, not to one test: the journal opened on it in initTestCase() stays
    // open until cleanupTestCase().
    QTemporaryDir FLogDir;
    // The three depend on each other in this order: FUsers is built on FDb's query, and FDb is
    // opened together with FDir. They have to be released in reverse, as cleanup() does.
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TDbConnection> FDb;
    std::unique_ptr<TdmUsers> FUsers;
    // What the SID provider returns. It is read at each call, so an assignment in mid-test acts as
    // a change of Windows account.
    QString FSid;
    // The time TClock reports. It stands still until a test moves it, which makes waits and stored
    // times exact.
    QDateTime FNow;

    // Runs text and returns the first column of the first row, or an invalid QVariant if there is
    // no row. An invalid QVariant turns into 0 or an empty string, so a missing row looks like an
    // empty value to the caller.
    QVariant scalar(const QString& text, const TSqlParams& params = {})
    {
        FDb->exec(text, params);
        QSqlQuery& q = FDb->FDQuery1();
        const QVariant v = q.next() ? q.value(0) : QVariant();
        // FUsers was built on this same query object, so the result is closed here, after the
        // value has been copied out, and not left open under its next statement.
        q.finish();
        return v;
    }

    // The name is pasted into the SQL because a column cannot be a bound parameter. That also lets
    // callers pass an expression, such as quote(SID), to tell NULL from an empty text.
    QVariant column(const QString& name, int id)
    {
        return scalar(QStringLiteral("SELECT ") + name + QStringLiteral(" FROM users WHERE id = :id"),
                      {{QStringLiteral("id"), id}});
    }

    // Adds a user and returns its id.
    int add(const QString& name, int group, const QString& password = QStringLiteral("tajne"))
    {
        // A refusal gives -1, which is no user's id. The surname is fixed to Nowak, and
        // wrongPasswordJournalled relies on it.
        if (!FUsers->AddNewUser(name, QStringLiteral("Nowak"), password, QString(), group))
            return -1;
        // The id is taken as the highest in the table. That holds because new ids rise and no test
        // deletes a user.
        return scalar(QStringLiteral("SELECT MAX(id) FROM users")).toInt();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(testsupport::openJournal(FLogDir.path()));
        // The cost is a static setting, so this one call covers each later test, including the
        // hashes that AddNewUser makes.
        TPasswordHash::setCost(kTestCost);
    }

    void cleanupTestCase()
    {
        // Empty braces bring back the program's own cost; productionCost checks that cost() then
        // equals kCost.
        TPasswordHash::setCost({});
        testsupport::closeJournal();
    }

    void init()
    {
        QVERIFY(testsupport::openFreshDatabase(FDir, FDb));
        // The 250 ms are there to show that times are stored to the millisecond: dt_add must read
        // 09:30:00.250.
        FNow = QDateTime(QDate(2024, 3, 5), QTime(9, 30, 0, 250));
        // The lambda captures this and not the value, so a later change of FNow is seen without
        // setting the provider again.
        TClock::setNowProvider([this] { return FNow; });
        FUsers = std::make_unique<TdmUsers>(FDb->FDQuery1());
        FSid = QStringLiteral("S-1-5-21-1000-2000-3000-1001");
        // Keeps the tests independent of the account they run under. A TdmUsers built later in a
        // test does not have this provider.
        FUsers->setSIDProvider([this] { return FSid; });
        // Loads the users from the file. It is called again wherever a test has changed the table
        // behind the object's back.
        FUsers->Init();
    }

    void cleanup()
    {
        // The clock's lambda points into this object, so it is taken out first. Then the users go
        // before the connection they work through, and the folder goes last, because Windows does
        // not delete a file that is still open.
        TClock::reset();
        FUsers.reset();
        FDb.reset();
        FDir.reset();
    }

    void passwordHash_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("utf8");
        // Empty where there is no published digest to compare with; such a row is checked against
        // Qt's SHA-512 alone.
        QTest::addColumn<QString>("knownHash");
        QTest::newRow("empty") << QString() << QByteArray()
                               << "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE"
                                  "47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A538327AF927DA3E";
        QTest::newRow("abc") << "abc" << QByteArray("abc")
                             << "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
                                "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F";
        // The bytes are spelled out so that the expectation does not depend on the conversion
        // being tested: six letters, of which four take two bytes, make ten bytes.
        QTest::newRow("Polish letters as UTF-8")
            << QStringLiteral("zażółć") << QByteArray("za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87") << QString();
        // Blanks at the ends are part of the password; trimming them would give the digest of "x".
        QTest::newRow("blanks kept") << " x " << QByteArray(" x ") << QString();
    }

    void passwordHash()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, utf8);
        QFETCH(QString, knownHash);
        const QString hash = TdmUsers::Sha512Hex(password);
        // SHA-512 gives 64 bytes, and each takes two hex digits.
        QCOMPARE(hash.size(), 128);
        // Letter case matters because old values in the file are compared as they stand:
        // storedValues refuses the same digest in lower case.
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
        // Group 0 asks for the group of the signed-in user, so with nobody signed in there is no
        // name to give.
        QCOMPARE(FUsers->GroupIdToName(0), QString());
        // With no user to link to, the login reports failure and does not throw.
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
        // The mark of a user who has not signed in yet: the zero date, written without a time of
        // day. The first sign-in below replaces it with a full time stamp.
        QCOMPARE(column(QStringLiteral("dt_last_login"), id).toString(), QStringLiteral("1899-12-30"));
        QCOMPARE(TPasswordHash::StoredCost(column(QStringLiteral("password"), id).toString()), kTestCost);
        // quote() gives the SQL literal, so this tells an empty text from NULL, which toString()
        // alone would not.
        QCOMPARE(column(QStringLiteral("quote(id_softnet)"), id).toString(), QStringLiteral("''"));

        // Loaded records carry zero dates whatever the file holds.
        const TUser* user = FUsers->UsersList().at(id).get();
        QCOMPARE(user->dtAdd, dbZeroDateTime());
        QCOMPARE(user->dtLastLogin, dbZeroDateTime());
        QCOMPARE(user->name, QStringLiteral("Ala"));
        QCOMPARE(user->surname, QStringLiteral("Nowak"));

        // An hour on, so the sign-in time 10:30 cannot be mistaken for the time of adding, 09:30.
        FNow = FNow.addSecs(3600);
        QVERIFY(FUsers->hndOnPswdVerify(id, QStringLiteral("tajne")));
        QCOMPARE(column(QStringLiteral("dt_last_login"), id).toString(), QStringLiteral("2024-03-05 10:30:00.250"));
        QCOMPARE(FUsers->CurrentUserId(), id);
        QCOMPARE(FUsers->CurrentUser()->id, id);
    }

    void addNewUserHandler()
    {
        // A null record is refused and not dereferenced.
        QVERIFY(!FUsers->hndOnAddNewUser(nullptr));
        // The record carries the password as typed, and the handler has to hash it. The sign-in
        // below proves that, since a plain password in the table is not accepted (see
        // storedValues).
        const TUser typed(0, 3, 1, QStringLiteral("Ewa"), QStringLiteral("Lis"), QStringLiteral("haslo"), QDateTime(),
                          QDateTime(), QStringLiteral("K01"));
        QVERIFY(FUsers->hndOnAddNewUser(&typed));
        const int id = scalar(QStringLiteral("SELECT MAX(id) FROM users")).toInt();
        // Joins both columns into one text, so a single comparison covers the softnet id and the
        // group.
        QCOMPARE(column(QStringLiteral("id_softnet || '/' || id_group"), id).toString(), QStringLiteral("K01/3"));
        QVERIFY(FUsers->hndOnPswdVerify(id, QStringLiteral("haslo")));
    }

    void passwordCheck_data()
    {
        QTest::addColumn<QString>("typed");
        // When set, the test puts the whole stored value in lower case before signing in.
        QTest::addColumn<bool>("lowerCaseHashInFile");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right password") << "Tajne1" << false << true;
        QTest::newRow("differs in letter case") << "tajne1" << false << false;
        QTest::newRow("trailing blank") << "Tajne1 " << false << false;
        // The stored value holds Base64, where letter case carries data, so lower case makes it
        // another value and even the right password fails.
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
            // Reads the altered value in, so the sign-in below is judged by what the file now
            // holds.
            FUsers->Init();
        }
        QCOMPARE(FUsers->hndOnPswdVerify(id, typed), accepted);
        QCOMPARE(FUsers->CurrentUserId(), accepted ? id : -1);
        // A refused sign-in must leave the last login untouched, or LastSignedInUserId() could
        // offer someone who never got in.
        QCOMPARE(column(QStringLiteral("dt_last_login"), id).toString(),
                 accepted ? QStringLiteral("2024-03-05 09:30:00.250") : QStringLiteral("1899-12-30"));
        // An id that belongs to nobody is refused even with a password that another user has.
        QVERIFY(!FUsers->hndOnPswdVerify(id + 100, QStringLiteral("Tajne1")));
    }

    void changePassword()
    {
        const int id = add(QStringLiteral("Ala"), 2);
        QVERIFY(FUsers->ChangeUserPassword(id, QStringLiteral("nowe")));
        // The old password counts as one failure. The wait starts only at the third, so the new
        // password is taken at once on the next line.
        QVERIFY(!FUsers->hndOnPswdVerify(id, QStringLiteral("tajne")));
        QVERIFY(FUsers->hndOnPswdVerify(id, QStringLiteral("nowe")));
        QVERIFY(!FUsers->ChangeUserPassword(id + 100, QStringLiteral("x")));
    }

    // What users.password may hold, whether "Haslo123" signs in with it and whether the value is made anew.
    void storedValues_data()
    {
        const QString typed = QStringLiteral("Haslo123");
        // A fixed 16-byte salt, the size Make() uses, so the rows come out the same on each run.
        const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        const QString good = TPasswordHash::Make(typed, salt, kTestCost);
        // The value begins with a dollar sign, so part 0 is empty. For Argon2id the others are 1
        // the scheme, 2 the version, 3 the costs, 4 the salt and 5 the hash.
        const QStringList parts = good.split(QLatin1Char('$'));
        // Swaps one field and keeps the rest, so a row fails because of that field alone. In a
        // PBKDF2 value field 2 is the iteration count.
        const auto withPart = [](const QString& value, int index, const QString& part) {
            QStringList changed = value.split(QLatin1Char('$'));
            changed[index] = part;
            return changed.join(QLatin1Char('$'));
        };
        const QString pbkdf2 = TPasswordHash::MakeOldPbkdf2(typed, salt, 1500);
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("signsIn");
        QTest::addColumn<bool>("upgraded");
        // Values in the two older forms still sign in, and the first success replaces them with
        // Argon2id. At that moment the typed password is at hand to be hashed anew.
        QTest::newRow("old hex of the password") << TdmUsers::Sha512Hex(typed) << true << true;
        QTest::newRow("old hex in lower case") << TdmUsers::Sha512Hex(typed).toLower() << false << false;
        QTest::newRow("old hex of another password")
            << TdmUsers::Sha512Hex(QStringLiteral("Haslo124")) << false << false;
        QTest::newRow("PBKDF2 of the password") << pbkdf2 << true << true;
        QTest::newRow("PBKDF2 at the old count")
            << TPasswordHash::MakeOldPbkdf2(typed, salt, TPasswordHash::kOldIterations) << true << true;
        QTest::newRow("PBKDF2 of another password")
            << TPasswordHash::MakeOldPbkdf2(QStringLiteral("Haslo124"), salt, 1500) << false << false;
        // The hash was made with 1500 rounds; working it out with 1501 gives a different one, so
        // the count in the value really is used.
        QTest::newRow("PBKDF2 iteration count off by one")
            << withPart(pbkdf2, 2, QStringLiteral("1501")) << false << false;
        QTest::newRow("PBKDF2 iteration count beyond reason")
            << withPart(pbkdf2, 2, QStringLiteral("99999999")) << false << false;
        QTest::newRow("PBKDF2 unknown scheme")
            << withPart(pbkdf2, 1, QStringLiteral("pbkdf2-sha256")) << false << false;
        QTest::newRow("Argon2id") << good << true << false;
        QTest::newRow("Argon2id of another password")
            << TPasswordHash::Make(QStringLiteral("Haslo124"), salt, kTestCost) << false << false;
        // Half the memory, 128 KiB against 256, with the rest equal: falling behind in one figure
        // is enough for the value to be made anew.
        QTest::newRow("Argon2id at a lower cost")
            << TPasswordHash::Make(typed, salt, {kTestCost.memoryKiB / 2, kTestCost.passes, 1}) << true << true;
        // A 32-byte hash takes 43 Base64 characters without padding, so 39 are left here.
        QTest::newRow("hash cut short") << good.left(good.size() - 4) << false << false;
        // Keeps 39 characters and adds four that are not Base64. The length is still 43, so the
        // alphabet is what has to be checked.
        QTest::newRow("hash not Base64") << withPart(good, 5, parts.at(5).left(39) + QStringLiteral("!!!!")) << false
                                         << false;
        // Four Base64 characters hold only three bytes, where a salt has 16.
        QTest::newRow("salt of another size") << withPart(good, 4, QStringLiteral("AAAA")) << false << false;
        // 22 Base64 characters hold 16 bytes, so the form is right and only the recomputed hash
        // differs.
        QTest::newRow("another salt") << withPart(good, 4, QStringLiteral("eHh4eHh4eHh4eHh4eHh4eA")) << false << false;
        // A well-formed cost, but the hash was made with 256 KiB, so the recomputed one does not
        // match.
        QTest::newRow("another memory") << withPart(good, 3, QStringLiteral("m=512,t=1,p=1")) << false << false;
        QTest::newRow("memory beyond reason")
            << withPart(good, 3, QStringLiteral("m=99999999,t=1,p=1")) << false << false;
        QTest::newRow("passes beyond reason") << withPart(good, 3, QStringLiteral("m=256,t=99,p=1")) << false << false;
        QTest::newRow("another version") << withPart(good, 2, QStringLiteral("v=16")) << false << false;
        QTest::newRow("Argon2i") << withPart(good, 1, QStringLiteral("argon2i")) << false << false;
        // Splitting now gives seven parts instead of six; a parser that reads only the first six
        // would let it pass.
        QTest::newRow("one field more") << good + QStringLiteral("$") << false << false;
        // The stored text equals the typed one, so this shows that the two are not simply
        // compared.
        QTest::newRow("plain password") << typed << false << false;
        QTest::newRow("empty") << QString() << false << false;
    }

    void storedValues()
    {
        QFETCH(QString, stored);
        QFETCH(bool, signsIn);
        QFETCH(bool, upgraded);
        const QString typed = QStringLiteral("Haslo123");
        const int id = add(QStringLiteral("Ala"), 2);
        // Overwrites the hash add() made, so the password given there plays no part in the test.
        FDb->exec(QStringLiteral("UPDATE users SET password = :p WHERE id = :id"),
                  {{QStringLiteral("p"), stored}, {QStringLiteral("id"), id}});
        FUsers->Init();

        QCOMPARE(FUsers->hndOnPswdVerify(id, typed), signsIn);
        QCOMPARE(FUsers->CurrentUserId(), signsIn ? id : -1);
        const QString after = column(QStringLiteral("password"), id).toString();
        if (!upgraded) {
            // Covers refused values and those already at the current cost: both must stay exactly
            // as they were.
            QCOMPARE(after, stored);
            return;
        }
        // Replaced by Argon2id at the program's cost, which signs in again, and only the right password does.
        QVERIFY(after.startsWith(QStringLiteral("$argon2id$v=19$")));
        QCOMPARE(TPasswordHash::StoredCost(after), kTestCost);
        // One wrong attempt brings no wait yet, so the right password can follow at once.
        QVERIFY(!FUsers->hndOnPswdVerify(id, QStringLiteral("haslo123")));
        QVERIFY(FUsers->hndOnPswdVerify(id, typed));
        // The second sign-in finds the value up to date and leaves it alone. A new one would carry
        // a new salt and differ.
        QCOMPARE(column(QStringLiteral("password"), id).toString(), after);
    }

    // A value made at a lower cost than the program now uses is made anew at the next sign-in.
    void lowerCostRaisedAtSignIn()
    {
        const int id = add(QStringLiteral("Ala"), 2, QStringLiteral("Haslo123"));
        QCOMPARE(TPasswordHash::StoredCost(column(QStringLiteral("password"), id).toString()), kTestCost);
        // Same memory, one pass more, so the stored value lags behind in passes alone.
        const TPasswordHash::TCost higher{kTestCost.memoryKiB, kTestCost.passes + 1, 1};
        TPasswordHash::setCost(higher);
        // A failed QVERIFY returns from the function at once. The guard restores the cost on that
        // path too, or later tests would run at the higher one.
        const auto restore = qScopeGuard([] { TPasswordHash::setCost(kTestCost); });
        QVERIFY(!FUsers->hndOnPswdVerify(id, QStringLiteral("Haslo124")));
        // A wrong password must not touch the value, or it would be replaced by the hash of what
        // was mistyped.
        QCOMPARE(TPasswordHash::StoredCost(column(QStringLiteral("password"), id).toString()), kTestCost);
        QVERIFY(FUsers->hndOnPswdVerify(id, QStringLiteral("Haslo123")));
        QCOMPARE(TPasswordHash::StoredCost(column(QStringLiteral("password"), id).toString()), higher);
        // Signs in against the new value, which shows that it was made from the same password.
        QVERIFY(FUsers->hndOnPswdVerify(id, QStringLiteral("Haslo123")));
    }

    void samePasswordsAreStoredApart()
    {
        const int a = add(QStringLiteral("Ala"), 2, QStringLiteral("wspolne1"));
        const int b = add(QStringLiteral("Ola"), 3, QStringLiteral("wspolne1"));
        const QString storedA = column(QStringLiteral("password"), a).toString();
        const QString storedB = column(QStringLiteral("password"), b).toString();
        QVERIFY(storedA != storedB);
        // Part 4 is the salt. Each user gets their own, so equal passwords cannot be spotted by
        // comparing rows.
        QVERIFY(storedA.split(QLatin1Char('$')).at(4) != storedB.split(QLatin1Char('$')).at(4));
        QVERIFY(FUsers->hndOnPswdVerify(a, QStringLiteral("wspolne1")));
        QVERIFY(FUsers->hndOnPswdVerify(b, QStringLiteral("wspolne1")));
    }

    // The program's own cost: Argon2id with at least 19 MiB and 2 passes, written into the value.
    void productionCost()
    {
        TPasswordHash::setCost({});
        // Puts the cheap test cost back even if a check below fails; without it the rest of the
        // suite would hash at full cost.
        const auto restore = qScopeGuard([] { TPasswordHash::setCost(kTestCost); });
        QCOMPARE(TPasswordHash::cost(), TPasswordHash::kCost);
        // Memory is counted in KiB, so the floor is 19456; the 65536 checked below are 64 MiB.
        QVERIFY(TPasswordHash::kCost.memoryKiB >= 19u * 1024u);
        QVERIFY(TPasswordHash::kCost.passes >= 2u);
        const int id = add(QStringLiteral("Ala"), 1, QStringLiteral("Produkcja1"));
        const QString stored = column(QStringLiteral("password"), id).toString();
        // Section 0 is the empty text before the first dollar sign, so 1 to 3 are the scheme,
        // version and costs. The figures are written out, so a change of kCost has to be repeated
        // here.
        QCOMPARE(stored.section(QLatin1Char('$'), 1, 3), QStringLiteral("argon2id$v=19$m=65536,t=3,p=1"));
        QCOMPARE(TPasswordHash::StoredCost(stored), TPasswordHash::kCost);
        // Checks the decoded sizes, 16 bytes of salt and 32 of hash, since the Base64 text itself
        // differs on each run.
        QCOMPARE(QByteArray::fromBase64(stored.section(QLatin1Char('$'), 4, 4).toLatin1()).size(), 16);
        QCOMPARE(QByteArray::fromBase64(stored.section(QLatin1Char('$'), 5, 5).toLatin1()).size(), 32);
        QCOMPARE(TPasswordHash::Check(stored, QStringLiteral("Produkcja1")), TPasswordHash::TMatch::Right);
        QCOMPARE(TPasswordHash::Check(stored, QStringLiteral("Produkcja2")), TPasswordHash::TMatch::Wrong);
    }

    void passwordRule_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("seven") << "1234567" << false;
        QTest::newRow("eight") << "12345678" << true;
        QTest::newRow("eight Polish letters") << QStringLiteral("zażółćgę") << true;
        // Six letters and one character that takes two UTF-16 units. QString::size() gives 8, so
        // the rule has to count characters and not units.
        QTest::newRow("seven with a letter outside the basic plane") << QStringLiteral("abcdef\U0001F600") << false;
    }

    void passwordRule()
    {
        QFETCH(QString, password);
        QFETCH(bool, allowed);
        // An empty result means the password is allowed; otherwise it is the message for the user.
        const QString violation = TPasswordHash::RuleViolation(password);
        QCOMPARE(violation.isEmpty(), allowed);
        if (!allowed)
            QCOMPARE(violation, QStringLiteral("Hasło musi mieć co najmniej 8 znaków"));
    }

    void waitAfterFailures_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("waitMs");
        QTest::newRow("none") << 0 << qint64(0);
        QTest::newRow("two") << 2 << qint64(0);
        // From the third failure on the wait is 1000 ms doubled for each further one: the fifth
        // gives 1000 * 4 = 4000, the seventh 1000 * 16 = 16000.
        QTest::newRow("three") << 3 << qint64(1000);
        QTest::newRow("four") << 4 << qint64(2000);
        QTest::newRow("five") << 5 << qint64(4000);
        QTest::newRow("seven") << 7 << qint64(16000);
        // Doubling would give 32000 here, the first value above the cap.
        QTest::newRow("eight, capped") << 8 << qint64(30000);
        // Doubling 997 times fits no integer type, so the cap has to take effect without working
        // that number out.
        QTest::newRow("a thousand, capped") << 1000 << qint64(30000);
    }

    void waitAfterFailures()
    {
        QFETCH(int, failures);
        QFETCH(qint64, waitMs);
        QCOMPARE(TdmUsers::WaitAfterFailures(failures), waitMs);
    }

    void throttleSurvivesARestart()
    {
        const int id = add(QStringLiteral("Ala"), 2, QStringLiteral("Poprawne1"));
        const int other = add(QStringLiteral("Ola"), 3, QStringLiteral("Poprawne1"));
        for (int i = 0; i < 3; ++i) {
            // Checked before each attempt: none, one or two failures bring no wait, so all three
            // guesses are really judged and counted.
            QCOMPARE(FUsers->SignInWaitMs(id), qint64(0));
            QVERIFY(!FUsers->hndOnPswdVerify(id, QStringLiteral("zgadywane%1").arg(i)));
        }
        QCOMPARE(FUsers->SignInFailures(id), 3);
        QCOMPARE(FUsers->SignInWaitMs(id), qint64(1000));
        // Failures are kept for each user apart; guessing at one account does not hold up another.
        QCOMPARE(FUsers->SignInWaitMs(other), qint64(0));
        // While the wait runs even the right password is not taken, and the refusal is not counted.
        QVERIFY(!FUsers->hndOnPswdVerify(id, QStringLiteral("Poprawne1")));
        QCOMPARE(FUsers->SignInFailures(id), 3);
        FNow = FNow.addMSecs(400);
        // 400 of the 1000 ms have passed.
        QCOMPARE(FUsers->SignInWaitMs(id), qint64(600));

        // A new program over the same file.
        FUsers = std::make_unique<TdmUsers>(FDb->FDQuery1());
        FUsers->Init();
        QCOMPARE(FUsers->SignInWaitMs(id), qint64(600));
        FNow = FNow.addMSecs(600);
        QCOMPARE(FUsers->SignInWaitMs(id), qint64(0));
        QVERIFY(!FUsers->hndOnPswdVerify(id, QStringLiteral("zgadywane3")));
        // The fourth failure doubles the wait. The count went on from three, so neither the
        // restart nor the end of the wait cleared it.
        QCOMPARE(FUsers->SignInWaitMs(id), qint64(2000));
        // A clock set back an hour: the wait runs from now, not from an hour ahead.
        FNow = FNow.addSecs(-3600);
        QCOMPARE(FUsers->SignInWaitMs(id), qint64(2000));
        FNow = FNow.addMSecs(1500);
        // Shows that asking for the wait after the clock went back also moved its start to the new
        // time. A wait merely cut to its maximum would still be 2000 here.
        QCOMPARE(FUsers->SignInWaitMs(id), qint64(500));
        FNow = FNow.addMSecs(500);
        QVERIFY(FUsers->hndOnPswdVerify(id, QStringLiteral("Poprawne1")));
        // A successful sign-in clears the count, so old mistakes do not add to later ones.
        QCOMPARE(FUsers->SignInFailures(id), 0);
        QCOMPARE(FUsers->SignInWaitMs(id), qint64(0));
    }

    // A file whose last failure lies ahead of the clock (copied from a PC whose clock ran fast, or a clock set
    // back): the user waits at most the longest wait, counted from now, then signs in.
    void lastFailureInTheFuture_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("aheadMs");
        // Forty failures lie far past the cap, so the wait expected is the longest one, 30000 ms.
        QTest::newRow("one hour ahead, longest wait") << 40 << qint64(3600) * 1000;
        // The cast keeps the product in 64 bits: 366 days are 31,622,400,000 ms, more than an int
        // holds.
        QTest::newRow("a year ahead, longest wait") << 40 << qint64(366) * 24 * 3600 * 1000;
        QTest::newRow("one hour ahead, third failure") << 3 << qint64(3600) * 1000;
    }

    void lastFailureInTheFuture()
    {
        QFETCH(int, failures);
        QFETCH(qint64, aheadMs);
        const int id = add(QStringLiteral("Ala"), 2, QStringLiteral("Poprawne1"));
        // Puts the failure straight into the table, in milliseconds since the epoch. No Init()
        // follows, so the object has to look there when it is asked for the wait.
        FDb->exec(
            QStringLiteral("INSERT INTO sign_in_failures (id_user, failures, last_failure) VALUES (:id, :n, :at)"),
            {{QStringLiteral("id"), id},
             {QStringLiteral("n"), failures},
             {QStringLiteral("at"), FNow.toMSecsSinceEpoch() + aheadMs}});
        const qint64 wait = TdmUsers::WaitAfterFailures(failures);
        QVERIFY(wait <= TdmUsers::kMaxWaitMs);
        // This call also fixes the start of the wait at the present time; the countdown below
        // depends on it.
        QCOMPARE(FUsers->SignInWaitMs(id), wait);
        // One millisecond before the end the right password is still refused; at the end it is
        // taken.
        FNow = FNow.addMSecs(wait - 1);
        QCOMPARE(FUsers->SignInWaitMs(id), qint64(1));
        QVERIFY(!FUsers->hndOnPswdVerify(id, QStringLiteral("Poprawne1")));
        FNow = FNow.addMSecs(1);
        QCOMPARE(FUsers->SignInWaitMs(id), qint64(0));
        QVERIFY(FUsers->hndOnPswdVerify(id, QStringLiteral("Poprawne1")));
    }

    void wrongPasswordJournalled()
    {
        const int id = add(QStringLiteral("Ala"), 2, QStringLiteral("Poprawne1"));
        QVERIFY(!FUsers->hndOnPswdVerify(id, QStringLiteral("TajnaProba7")));
        // The entry need not be in the journal when the call returns, so this polls for it. The
        // user appears by name and surname.
        QTRY_VERIFY(testsupport::journalEntries().contains(
            QStringLiteral("[Warning] TdmUsers.hndOnPswdVerify - wrong password for user Ala Nowak")));
        // Comes after the entry has arrived; checked earlier, it could pass just because nothing
        // was written yet.
        QVERIFY(!testsupport::journalText().contains(QStringLiteral("TajnaProba7")));
    }

    void lastSignedInUser()
    {
        QCOMPARE(FUsers->LastSignedInUserId(), -1);
        const int a = add(QStringLiteral("Ala"), 1);
        const int b = add(QStringLiteral("Ola"), 2);
        // Users exist but none has signed in: the zero date must not count as a login.
        QCOMPARE(FUsers->LastSignedInUserId(), -1);
        QVERIFY(FUsers->hndOnPswdVerify(b, QStringLiteral("tajne")));
        // The clock stands still on its own. Without this step both logins would carry the same
        // time and the order would be undecided.
        FNow = FNow.addSecs(60);
        QVERIFY(FUsers->hndOnPswdVerify(a, QStringLiteral("tajne")));
        QCOMPARE(FUsers->LastSignedInUserId(), a);
        FNow = FNow.addSecs(60);
        QVERIFY(FUsers->hndOnPswdVerify(b, QStringLiteral("tajne")));
        QCOMPARE(FUsers->LastSignedInUserId(), b);
        // A blocked account is not offered.
        QCOMPARE(FUsers->DeactivateUser(b), 0);
        QCOMPARE(FUsers->LastSignedInUserId(), a);
    }

    void deactivate_data()
    {
        QTest::addColumn<QList<int>>("groups"); // the users present, by group; the first is the one deactivated
        QTest::addColumn<int>("result");
        // Result 1 is a refusal: without an active administrator nobody could manage the users any
        // more. Groups 2 and 3 may lose their last member.
        QTest::newRow("only active administrator") << QList<int>{1, 2} << 1;
        QTest::newRow("one of two administrators") << QList<int>{1, 1} << 0;
        QTest::newRow("last of group 2") << QList<int>{2, 1} << 0;
        QTest::newRow("last of group 3") << QList<int>{3, 1} << 0;
        // No users at all; the test then asks for id 999, which does not exist.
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
        // The row must agree with the answer: inactive after 0, still active after the refusal.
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
        // Only the administrator is left, so the list leaves out blocked users even while one of
        // them is still signed in.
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
        // Group 0 stands for the group of whoever is signed in, hence no name here and Skarbnik in
        // the next row.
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
        // The list is looked up by group id, not by position.
        QCOMPARE(groups->at(3)->descr, QStringLiteral("Rozado"));

        // With the database gone neither handler raises: the user list is empty, the group list absent.
        add(QStringLiteral("Ala"), 1);
        FDb->close();
        std::unique_ptr<TUsersBaseList> users;
        FUsers->hndOnNeedUsersBaseList(users);
        QVERIFY(users);
        QVERIFY(users->isEmpty());
        // The pointer still holds the list from the first call, so the handler has to clear it on
        // failure; leaving it would pass off old data as current.
        FUsers->hndOnNeedGroupsList(groups);
        QVERIFY(!groups);
    }

    void windowsAccountLink()
    {
        const int a = add(QStringLiteral("A"), 1);
        const int b = add(QStringLiteral("B"), 2);
        QVERIFY(FUsers->hndOnPswdVerify(a, QStringLiteral("tajne")));
        QVERIFY(!FUsers->LinkedAccountActive());
        // 0 reports success.
        QCOMPARE(FUsers->SaveWindowsSIDForCurrentUser(true), quint8(0));
        QVERIFY(FUsers->LinkedAccountActive());

        // Linking B to the same account takes the link away from A.
        QVERIFY(FUsers->hndOnPswdVerify(b, QStringLiteral("tajne")));
        FUsers->SaveWindowsSIDForCurrentUser(true);
        QCOMPARE(column(QStringLiteral("SID"), a).toString(), QString());
        QCOMPARE(column(QStringLiteral("SID"), b).toString(), FSid);
        // Signs in as A so that the login through the link visibly changes the current user to B.
        QVERIFY(FUsers->hndOnPswdVerify(a, QStringLiteral("tajne")));
        // Moves to the next day, so the last login checked below can only come from the link.
        FNow = FNow.addDays(1);
        QVERIFY(FUsers->TryWindowsIntegratedLogin());
        QCOMPARE(FUsers->CurrentUserId(), b);
        QCOMPARE(column(QStringLiteral("dt_last_login"), b).toString(), QStringLiteral("2024-03-06 09:30:00.250"));

        // Another account is not linked to anyone.
        FSid = QStringLiteral("S-1-5-21-9-9-9-500");
        QVERIFY(!FUsers->LinkedAccountActive());
        QVERIFY(!FUsers->TryWindowsIntegratedLogin());
        // Back to the account B is linked to. Otherwise the checks after unlinking would pass
        // merely because the account is a stranger.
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
        // The link is made while the user is active, so the refusal below is due to the blocking
        // alone.
        FUsers->SaveWindowsSIDForCurrentUser(true);
        QCOMPARE(FUsers->DeactivateUser(id), 0);
        QVERIFY(!FUsers->TryWindowsIntegratedLogin());
    }

    void accountFailureReachesTheCaller()
    {
        // The failure must come out as the exception and not as false, which would look like an
        // account that is not linked.
        FUsers->setSIDProvider([]() -> QString { throw EOSError("System Error.  Code: 5."); });
        QVERIFY_THROWS_EXCEPTION(EOSError, FUsers->TryWindowsIntegratedLogin());
    }

#ifdef Q_OS_WIN
    // The SID of the process token is the one Windows gives for the signed-in account's name.
    void currentAccountSid()
    {
        // Room for the longest Windows user name, 256 characters, and its terminator.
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
        // Windows allocates the text, so it is copied into a QString and then given back with
        // LocalFree.
        QVERIFY(::ConvertSidToStringSidW(sid, &text));
        const QString expected = QString::fromWCharArray(text);
        ::LocalFree(text);
        QVERIFY2(expected.startsWith(QStringLiteral("S-1-5-")), qPrintable(expected));
        QCOMPARE(CurrentWindowsSID(), expected);
    }
#else
    void currentAccountSid()
    {
        // Outside Windows the SID is built from the user id: uid 1000 gives S-1-22-1-1000.
        QCOMPARE(CurrentWindowsSID(), QStringLiteral("S-1-22-1-") + QString::number(getuid()));
    }
#endif
};

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestDmUsers)
#include "test_userstore.moc"
