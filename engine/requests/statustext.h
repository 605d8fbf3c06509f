#ifndef STATUSTEXT_H
#define STATUSTEXT_H

#include <QString>

// Words for the status that ends a request, as the daemon reports it: a
// request status, 10000 plus a network error, or the server's own status.
// For people reading a log or a tool's output; callers still decide by the
// number.
class StatusText
{
public:
    // "the password was refused (10204)"; words alone without the number.
    static QString describe(int status);
    static QString words(int status);
};

#endif // STATUSTEXT_H
