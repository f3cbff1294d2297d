#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// The simulator's end of the serial line: a terminal device set to what the counting machines use
// (9600 baud, 8 data bits, no parity, 1 stop bit, no flow control, raw bytes), written at the pace of
// such a line.
class TSimLine
{
public:
    TSimLine() = default;
    ~TSimLine();
    TSimLine(const TSimLine&) = delete;
    TSimLine& operator=(const TSimLine&) = delete;

    // Opens the device and sets the line up; on failure returns false and leaves the reason in error().
    bool open(const QString& path);
    void close();
    // Writes all bytes, in small pieces, no faster than 9600 baud would carry them.
    bool send(const QByteArray& bytes);
    QString error() const { return FError; }

    // One byte is ten bits on the line: start bit, eight data bits, stop bit.
    static constexpr std::chrono::microseconds ByteTime{10'000'000 / 9600};
    static constexpr qsizetype ChunkSize = 16;

private:
    bool fail(const QString& what, int osError);

    int FFd = -1;
    QString FPath;
    QString FError;
};
