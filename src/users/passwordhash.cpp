/*
 * Makes and checks stored password values in two forms: "$pbkdf2-sha512$iterations$salt$hash",
 * with salt and hash in Base64, and an older plain SHA-512 in hex. Check tries the new form, then
 * the old, and reports an old match separately so that callers can tell it apart. Each new value
 * carries its own salt and iteration count, so changing the count with setIterations leaves
 * existing values checkable.
 */
#include "users/passwordhash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

#include <array>
#include <atomic>

namespace {
const QString kPrefix = QStringLiteral("pbkdf2-sha512");
// A damaged iteration field must not keep a sign-in busy for hours, nor make the check trivially cheap.
constexpr qint64 kMinStoredIterations = 1000;
constexpr qint64 kMaxStoredIterations = 10000000;

// 0 means no override, and iterations() then falls back to kIterations.
std::atomic<int> gIterations{0};

// Text that is not valid Base64 gives an empty array, which then fails the size check in
// parseNewForm.
QByteArray strictBase64(const QString& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

QByteArray derive(const QString& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha512, password.toUtf8(), salt, iterations,
                                              TPasswordHash::kHashBytes);
}

struct TNewForm
{
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

// Every field is checked before any hashing is done; a value that fails any check is not of the new form.
bool parseNewForm(const QString& stored, TNewForm& form)
{
    // The leading '$' makes the first part empty, hence five parts: "", prefix, count, salt, hash.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 5 || !parts.at(0).isEmpty() || parts.at(1) != kPrefix)
        return false;
    const QString& count = parts.at(2);
    // Eight digits are enough for the upper limit 10000000 and keep the conversion from
    // overflowing. Refusing a leading zero leaves one spelling for each count.
    if (count.isEmpty() || count.size() > 8 || count.startsWith(QLatin1Char('0')))
        return false;
    // toLongLong alone would also accept a sign or surrounding spaces.
    for (const QChar c : count) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    const qint64 iterations = count.toLongLong();
    if (iterations < kMinStoredIterations || iterations > kMaxStoredIterations)
        return false;
    form.iterations = static_cast<int>(iterations);
    form.salt = strictBase64(parts.at(3));
    form.hash = strictBase64(parts.at(4));
    return form.salt.size() == TPasswordHash::kSaltBytes && form.hash.size() == TPasswordHash::kHashBytes;
}

bool isOldForm(const QString& stored)
{
    // SHA-512 gives 64 bytes, two hex digits each; only uppercase passes, as OldFormHex writes it.
    if (stored.size() != 128)
        return false;
    for (const QChar c : stored) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    return true;
}
} // namespace

int TPasswordHash::iterations()
{
    const int lowered = gIterations.load();
    return lowered > 0 ? lowered : kIterations;
}

void TPasswordHash::setIterations(int iterations)
{
    gIterations.store(iterations > 0 ? iterations : 0);
}

QString TPasswordHash::OldFormHex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha512).toHex().toUpper());
}

QString TPasswordHash::Make(const QString& password)
{
    // The salt is drawn as 32-bit words, so kSaltBytes must be a multiple of 4 for them to cover
    // it.
    std::array<quint32, kSaltBytes / sizeof(quint32)> words{};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    return Make(password, QByteArray(reinterpret_cast<const char*>(words.data()), kSaltBytes), iterations());
}

// The salt must be kSaltBytes long and the count within the stored limits, or parseNewForm will
// not recognise the result.
QString TPasswordHash::Make(const QString& password, const QByteArray& salt, int iterations)
{
    return QStringLiteral("$%1$%2$%3$%4")
        .arg(kPrefix, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(derive(password, salt, iterations).toBase64()));
}

bool TPasswordHash::sameBytes(const QByteArray& a, const QByteArray& b)
{
    // Every byte is looked at whatever the first difference: the time says nothing of how much matched.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

TPasswordHash::TMatch TPasswordHash::Check(const QString& stored, const QString& typed)
{
    TNewForm form;
    // Hashes with the salt and count from the stored value, not the current setting.
    if (parseNewForm(stored, form))
        return sameBytes(derive(typed, form.salt, form.iterations), form.hash) ? TMatch::Right : TMatch::Wrong;
    if (isOldForm(stored))
        return sameBytes(OldFormHex(typed).toLatin1(), stored.toLatin1()) ? TMatch::RightOldForm : TMatch::Wrong;
    return TMatch::Wrong;
}

// Gives 0 for the old form and for damaged values.
int TPasswordHash::StoredIterations(const QString& stored)
{
    TNewForm form;
    return parseNewForm(stored, form) ? form.iterations : 0;
}

QString TPasswordHash::RuleViolation(const QString& password)
{
    // Characters as a person counts them: a Polish letter is one, whatever its UTF-16 length.
    if (password.toUcs4().size() < kMinLength)
        return QStringLiteral("Hasło musi mieć co najmniej %1 znaków").arg(kMinLength);
    // An empty text means the password meets the rule.
    return QString();
}
