#ifndef QMAILADDRESS_H
#define QMAILADDRESS_H

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One mailbox, display name and address. Texts are read and written as
// RFC 5322 mailboxes ("Doe, John" <john@example.test>); encoded words in a
// display name are decoded when read.
class QMailAddress
{
public:
    QMailAddress() = default;
    explicit QMailAddress(const QString &text);
    QMailAddress(const QString &name, const QString &address);

    bool isNull() const { return mName.isEmpty() && mAddress.isEmpty(); }
    QString name() const { return mName; }
    QString address() const { return mAddress; }

    // "Name <address>", the name quoted when it needs to be (always when
    // forceQuoted); the bare address when there is no name.
    QString toString(bool forceQuoted = false) const;

    // Every mailbox of an address list (groups give their members); a comma
    // inside a quoted name does not split.
    static QList<QMailAddress> fromStringList(const QString &list);
    static QList<QMailAddress> fromStringList(const QStringList &list);
    static QStringList toStringList(const QList<QMailAddress> &list, bool forceQuoted = false);

    bool operator==(const QMailAddress &other) const;
    bool operator!=(const QMailAddress &other) const { return !(*this == other); }

private:
    QString mName;
    QString mAddress;
};

typedef QList<QMailAddress> QMailAddressList;

Q_DECLARE_METATYPE(QMailAddress)

#endif // QMAILADDRESS_H
