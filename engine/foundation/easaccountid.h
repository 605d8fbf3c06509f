#ifndef EASACCOUNTID_H
#define EASACCOUNTID_H

#include <QMetaType>

// The account's id in the accounts database, widened to 64 bits.
typedef quint64 EasAccountId;

#endif // EASACCOUNTID_H
