#pragma once

#include <QByteArray>
#include <QString>

// How a password is kept in users.password. New and changed passwords are stored as
// "$pbkdf2-sha512$<iterations>$<salt>$<hash>" (salt and hash in Base64, a fresh 16-byte salt per password),
// so that a copied database file does not give the passwords away cheaply. Files written before hold the
// upper-case hexadecimal SHA-512 of the password; those still sign in and are replaced at the next sign-in.
class TPasswordHash
{
public:
    // About 0.2 s of one core of a desk PC; stored with each value, so raising it later leaves old values valid.
    static constexpr int kIterations = 100000;
    static constexpr int kSaltBytes = 16;
    static constexpr int kHashBytes = 64;
    // Fewer characters are refused for new and changed passwords; shorter old passwords still sign in.
    static constexpr int kMinLength = 8;

    enum class TMatch { Wrong, Right, RightOldForm };

    // A new stored value with a random salt and the current iteration count.
    static QString Make(const QString& password);
    static QString Make(const QString& password, const QByteArray& salt, int iterations);
    // Whether typed matches stored; a damaged or unknown stored value never matches.
    static TMatch Check(const QString& stored, const QString& typed);
    // The iteration count written in a stored value of the new form; 0 for anything else.
    static int StoredIterations(const QString& stored);
    // The old form: upper-case hexadecimal SHA-512 of the UTF-8 bytes, nothing added.
    static QString OldFormHex(const QString& text);
    // The Polish message for a password that may not be given to an account; empty when it may.
    static QString RuleViolation(const QString& password);

    // The count Make uses. Test suites that add many users lower it through setIterations (0 restores
    // kIterations); the desktop program and the command line never call it.
    static int iterations();
    static void setIterations(int iterations);

private:
    static bool sameBytes(const QByteArray& a, const QByteArray& b);
};
