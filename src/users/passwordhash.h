#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// How a password is kept in users.password. New and changed passwords are stored as Argon2id in its usual text
// form, "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<hash>" (Base64 without padding, a fresh 16-byte
// salt per password), so that a copied database file costs whoever guesses at it as much memory and time per
// guess as a sign-in costs the desk. The cost is part of each value: raising it later leaves old values valid,
// and they are made anew at the next sign-in. Two older forms still sign in and are replaced the same way:
// "$pbkdf2-sha512$<iterations>$<salt>$<hash>" and the upper-case hexadecimal SHA-512 of the first versions.
class TPasswordHash
{
public:
    struct TCost
    {
        std::uint32_t memoryKiB = 0;
        std::uint32_t passes = 0;
        std::uint32_t lanes = 0;
        friend bool operator==(const TCost&, const TCost&) = default;
    };
    // About 0.15 s of one core of a desk PC, 64 MiB: well above the least that current guidance accepts
    // (19 MiB, 2 passes).
    static constexpr TCost kCost{64u * 1024u, 3u, 1u};
    static constexpr int kSaltBytes = 16;
    static constexpr int kHashBytes = 32;
    // The iteration count of the PBKDF2 form the program stored before; still read.
    static constexpr int kOldIterations = 100000;
    // Fewer characters are refused for new and changed passwords; shorter old passwords still sign in.
    static constexpr int kMinLength = 8;

    enum class TMatch { Wrong, Right, RightOldForm };

    // A new stored value with a random salt and the current cost.
    static QString Make(const QString& password);
    static QString Make(const QString& password, const QByteArray& salt, const TCost& cost);
    // Whether typed matches stored. RightOldForm: it matches, and the value should be made anew (an older form,
    // or a cost below the current one). A damaged or unknown stored value never matches, and a cost beyond
    // what a desk can pay is refused before any hashing.
    static TMatch Check(const QString& stored, const QString& typed);
    // The cost written in an Argon2id value; all zero for anything else.
    static TCost StoredCost(const QString& stored);
    // The old PBKDF2 form of the previous versions (kept to read them and to test that they are upgraded).
    static QString MakeOldPbkdf2(const QString& password, const QByteArray& salt, int iterations);
    // The first form: upper-case hexadecimal SHA-512 of the UTF-8 bytes, nothing added.
    static QString OldFormHex(const QString& text);
    // The Polish message for a password that may not be given to an account; empty when it may.
    static QString RuleViolation(const QString& password);

    // The cost Make uses. Test suites that add many users lower it through setCost (a default TCost restores
    // kCost); the desktop program and the command line never call it.
    static TCost cost();
    static void setCost(const TCost& cost);

private:
    static bool sameBytes(const QByteArray& a, const QByteArray& b);
};
