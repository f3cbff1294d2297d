#pragma once

#include <QString>

#include <stdexcept>

// The operating system refused a call; the message is the system's own text for the failure.
class EOSError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Security identifier of the account this process runs under, in its string form ("S-1-5-21-...").
// Windows: the user of the process token. Elsewhere: the Unix-user form "S-1-22-1-<uid>".
// Never empty; throws EOSError when the system cannot tell.
QString CurrentWindowsSID();
