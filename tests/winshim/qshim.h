#pragma once
// Stand-ins for the few Qt types the Windows-only sources use, so that the MinGW compiler can check those
// sources without Qt for Windows. Declarations only: the check compiles (-fsyntax-only) and never links.
// Signatures follow Qt 6; add what a Windows source starts to use, in the same form Qt declares it.

#include <cstddef>
#include <cstdint>
#include <string>

using qsizetype = std::ptrdiff_t;
using quintptr = std::uintptr_t;
using WId = quintptr;

class QLatin1String
{
public:
    constexpr explicit QLatin1String(const char* text) noexcept : FText(text) {}

private:
    const char* FText;
};

class QChar
{
public:
    constexpr QChar(char16_t c) noexcept : FUnicode(c) {}
    constexpr char16_t unicode() const noexcept { return FUnicode; }

private:
    char16_t FUnicode;
};

class QLatin1Char
{
public:
    constexpr explicit QLatin1Char(char c) noexcept : FChar(c) {}

private:
    char FChar;
};

class QString
{
public:
    QString() noexcept;
    // What QStringLiteral hands over; the real class takes its literal through a private data pointer.
    QString(const char16_t* literal);
    QString(QChar c);
    QString(QLatin1String text);

    bool isEmpty() const;
    qsizetype size() const;
    const QChar at(qsizetype i) const;
    bool startsWith(const QString& text) const;
    bool startsWith(QLatin1String text) const;
    QString mid(qsizetype position, qsizetype n = -1) const;
    QString trimmed() const;

    QString arg(const QString& a) const;
    QString arg(int a) const;
    QString arg(unsigned int a) const;
    QString arg(long a) const;
    QString arg(unsigned long a) const;
    QString arg(long long a) const;
    QString arg(unsigned long long a) const;

    std::string toStdString() const;
    std::wstring toStdWString() const;
    static QString fromUtf8(const char* text, qsizetype size = -1);
    static QString fromStdWString(const std::wstring& text);
    static QString fromWCharArray(const wchar_t* text, qsizetype size = -1);

    QString& operator+=(const QString& other);
};

QString operator+(const QString& a, const QString& b);
bool operator==(const QString& a, const QString& b);
bool operator==(const QString& a, QLatin1String b);
bool operator!=(const QString& a, const QString& b);

#define QStringLiteral(str) QString(u"" str)

class QStringList
{
public:
    qsizetype size() const;
    const QString& at(qsizetype i) const;
};

class QVariant
{
};

class QVariantList
{
};

class QDir
{
public:
    QDir(const QString& path);
    QString absolutePath() const;
};

class QCoreApplication
{
public:
    static QString applicationFilePath();
};

class QWidget
{
public:
    virtual ~QWidget();
    WId winId() const;
    void hide();
    void show();
};
