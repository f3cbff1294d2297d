/*
 * Turns a password into the text kept for an account and decides whether a typed password matches
 * such a text. Make draws a salt, takes the current cost and writes Argon2id. Check offers the
 * stored text to the Argon2id, PBKDF2 and bare hexadecimal parsers in that order, and hashes only
 * after one has accepted it. The cost in use is changeable state shared by all callers and sits
 * behind a mutex. Nothing is saved here: the caller stores what Make returns.
 */
#include "users/passwordhash.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

#include <argon2.h>

#include <array>
#include <stdexcept>
#include <string>

namespace {
const QString kOldPrefix = QStringLiteral("pbkdf2-sha512");
// A damaged or hostile stored value must not keep a sign-in busy for minutes or take the desk's memory: the
// cost read from a value is bounded before anything is hashed.
constexpr qint64 kMinStoredIterations = 1000;
// Eight digits, the longest count parseOldPbkdf2 lets through; a nine-digit bound would need that
// length check widened too.
constexpr qint64 kMaxStoredIterations = 10000000;
constexpr std::uint32_t kMaxStoredMemoryKiB = 1024u * 1024u;
constexpr std::uint32_t kMaxStoredPasses = 16;
constexpr std::uint32_t kMaxStoredLanes = 16;
constexpr int kOldHashBytes = 64;

QMutex gCostLock;
TPasswordHash::TCost gCost = TPasswordHash::kCost;

// Any character outside Base64 yields an empty array instead of a partial result, and the length
// checks in parseOldPbkdf2 then turn the value down.
QByteArray strictBase64(const QString& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

QByteArray derivePbkdf2(const QString& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha512, password.toUtf8(), salt, iterations,
                                              kOldHashBytes);
}

// Meaningful only after parseOldPbkdf2 returned true; a refused value may leave some fields
// filled.
struct TOldForm
{
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

// Every field is checked before any hashing is done; a value that fails any check is not of this form.
bool parseOldPbkdf2(const QString& stored, TOldForm& form)
{
    // The leading '$' makes the first part empty, so a whole value splits into five: "", name,
    // count, salt, hash. Base64 itself contains no '$'.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 5 || !parts.at(0).isEmpty() || parts.at(1) != kOldPrefix)
        return false;
    const QString& count = parts.at(2);
    // At most eight digits cannot overflow the conversion below. "100000" passes; "" and "0100000"
    // do not.
    if (count.isEmpty() || count.size() > 8 || count.startsWith(QLatin1Char('0')))
        return false;
    for (const QChar c : count) {
        // Compared by hand because toLongLong would also take a sign, as in "+5000".
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    const qint64 iterations = count.toLongLong();
    if (iterations < kMinStoredIterations || iterations > kMaxStoredIterations)
        return false;
    form.iterations = static_cast<int>(iterations);
    form.salt = strictBase64(parts.at(3));
    form.hash = strictBase64(parts.at(4));
    return form.salt.size() == TPasswordHash::kSaltBytes && form.hash.size() == kOldHashBytes;
}

// The Argon2id text form with the salt and hash lengths this program writes; its cost within the bounds.
bool parseArgon2(const QString& stored, TPasswordHash::TCost& cost)
{
    // Without padding, 16 salt bytes take 22 Base64 characters and 32 hash bytes take 43, so other
    // lengths fail here.
    static const QRegularExpression form(
        QStringLiteral("^\\$argon2id\\$v=19\\$m=([1-9][0-9]{0,8}),t=([1-9][0-9]?),p=([1-9][0-9]?)"
                       "\\$[A-Za-z0-9+/]{22}\\$[A-Za-z0-9+/]{43}$"));
    const QRegularExpressionMatch match = form.match(stored);
    if (!match.hasMatch())
        return false;
    const auto memory = match.captured(1).toULongLong();
    const auto passes = match.captured(2).toUInt();
    const auto lanes = match.captured(3).toUInt();
    // Argon2 needs at least 8 KiB per lane: with p=2, m=15 is refused and m=16 passes.
    if (memory > kMaxStoredMemoryKiB || passes > kMaxStoredPasses || lanes > kMaxStoredLanes || memory < 8ull * lanes)
        return false;
    cost = {static_cast<std::uint32_t>(memory), passes, lanes};
    return true;
}

// 64 bytes of SHA-512 make 128 digits. Only upper case counts, as OldFormHex writes it and Check
// compares the text itself.
bool isOldHex(const QString& stored)
{
    if (stored.size() != 128)
        return false;
    for (const QChar c : stored) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    return true;
}

// One smaller figure is enough: m=131072,t=2 is below m=65536,t=3. Lanes are left out, so a change
// of lanes alone replaces no stored value.
bool below(const TPasswordHash::TCost& stored, const TPasswordHash::TCost& wanted)
{
    return stored.memoryKiB < wanted.memoryKiB || stored.passes < wanted.passes;
}
} // namespace

TPasswordHash::TCost TPasswordHash::cost()
{
    QMutexLocker lock(&gCostLock);
    return gCost;
}

void TPasswordHash::setCost(const TCost& cost)
{
    QMutexLocker lock(&gCostLock);
    // A zero in any field brings back the whole of kCost, not just that field.
    gCost = cost.memoryKiB > 0 && cost.passes > 0 && cost.lanes > 0 ? cost : kCost;
}

QString TPasswordHash::OldFormHex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha512).toHex().toUpper());
}

QString TPasswordHash::Make(const QString& password)
{
    // Four 32-bit words give the 16 bytes. kSaltBytes must stay a multiple of 4, or the division
    // rounds down and the copy below reads past the array.
    std::array<quint32, kSaltBytes / sizeof(quint32)> words{};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    return Make(password, QByteArray(reinterpret_cast<const char*>(words.data()), kSaltBytes), cost());
}

QString TPasswordHash::Make(const QString& password, const QByteArray& salt, const TCost& cost)
{
    const QByteArray bytes = password.toUtf8();
    // The length includes the closing zero byte, which is where fromLatin1 stops reading at the
    // end.
    const std::size_t length =
        argon2_encodedlen(cost.passes, cost.memoryKiB, cost.lanes, static_cast<std::uint32_t>(salt.size()),
                          static_cast<std::uint32_t>(kHashBytes), Argon2_id);
    QByteArray encoded(static_cast<qsizetype>(length), '\0');
    const int result = argon2id_hash_encoded(cost.passes, cost.memoryKiB, cost.lanes, bytes.constData(),
                                             static_cast<std::size_t>(bytes.size()), salt.constData(),
                                             static_cast<std::size_t>(salt.size()), kHashBytes, encoded.data(), length);
    // Argon2 refuses, for example, a salt under 8 bytes or memory it cannot get. Throwing keeps an
    // unfinished text from being stored.
    if (result != ARGON2_OK)
        throw std::runtime_error(std::string("password hash: ") + argon2_error_message(result));
    return QString::fromLatin1(encoded.constData());
}

QString TPasswordHash::MakeOldPbkdf2(const QString& password, const QByteArray& salt, int iterations)
{
    // toBase64 keeps the padding here, so a 16-byte salt becomes 24 characters ending in "==".
    return QStringLiteral("$%1$%2$%3$%4")
        .arg(kOldPrefix, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(derivePbkdf2(password, salt, iterations).toBase64()));
}

bool TPasswordHash::sameBytes(const QByteArray& a, const QByteArray& b)
{
    // Every byte is looked at whatever the first difference: the time says nothing of how much matched.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // A differing bit stays set: 0x41 against 0x43 leaves 0x02, and no later byte can clear it.
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

TPasswordHash::TMatch TPasswordHash::Check(const QString& stored, const QString& typed)
{
    TCost storedCost;
    if (parseArgon2(stored, storedCost)) {
        // The text carries its own salt and cost, so the library repeats the hash with those and
        // not with the current cost.
        const QByteArray encoded = stored.toLatin1();
        const QByteArray bytes = typed.toUtf8();
        if (argon2id_verify(encoded.constData(), bytes.constData(), static_cast<std::size_t>(bytes.size())) !=
            ARGON2_OK)
            return TMatch::Wrong;
        return below(storedCost, cost()) ? TMatch::RightOldForm : TMatch::Right;
    }
    TOldForm old;
    if (parseOldPbkdf2(stored, old))
        return sameBytes(derivePbkdf2(typed, old.salt, old.iterations), old.hash) ? TMatch::RightOldForm
                                                                                  : TMatch::Wrong;
    // This form has no salt, so the typed text is hashed the same way and the two hexadecimal
    // texts are compared.
    if (isOldHex(stored))
        return sameBytes(OldFormHex(typed).toLatin1(), stored.toLatin1()) ? TMatch::RightOldForm : TMatch::Wrong;
    return TMatch::Wrong;
}

TPasswordHash::TCost TPasswordHash::StoredCost(const QString& stored)
{
    TCost stored_;
    // A value whose cost is over the bounds also reads as all zero.
    return parseArgon2(stored, stored_) ? stored_ : TCost{};
}

QString TPasswordHash::RuleViolation(const QString& password)
{
    // Characters as a person counts them: a Polish letter is one, whatever its UTF-16 length.
    if (password.toUcs4().size() < kMinLength)
        return QStringLiteral("Hasło musi mieć co najmniej %1 znaków").arg(kMinLength);
    return QString();
}
