#pragma once

#include <QByteArray>
#include <QString>

// Where the reading thread keeps a printout while its bytes come off the line, so that what was read
// survives a stop or a crash of the program before the end marker comes. Called on the reading thread only;
// a failure is an exception (std::runtime_error), and a call that throws leaves no printout open: the reader
// still holds every byte in memory and carries on without the sink until that printout is complete.
class TPrintoutSink
{
public:
    virtual ~TPrintoutSink() = default;

    // Adds bytes to the open printout, opening one when none is.
    virtual void append(const QByteArray& bytes) = 0;
    // Forces what was appended so far onto the disk.
    virtual void sync() = 0;
    // Closes the open printout: complete when failure is empty, otherwise given up for that reason. Returns
    // the file that keeps it; empty when no printout was open.
    virtual QString finish(const QString& failure) = 0;
    // As finish, for the first length bytes of the open printout: the bytes after them were appended to it but
    // belong to the next printout, which the reader appends again.
    // A sink that cannot cut keeps them with the printout: nothing is lost, the file only holds more.
    virtual QString finishAt(qint64 length, const QString& failure)
    {
        Q_UNUSED(length);
        return finish(failure);
    }
};
