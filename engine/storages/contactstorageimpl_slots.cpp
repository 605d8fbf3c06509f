// Contacts store: the details of a contact the protocol has no slot for.
#include "contactstorageimpl.h"

#include <QContact>
#include <QContactAddress>
#include <QContactEmailAddress>
#include <QContactNickname>
#include <QContactOnlineAccount>
#include <QContactPhoneNumber>
#include <QContactUrl>
#include <QMap>

QTCONTACTS_USE_NAMESPACE

namespace {

// The details whose values the slots do not hold, one slot value taking
// one detail.
template <typename Detail>
void addUnplaced(const QList<Detail> &details, QStringList slotValues, QString (Detail::*value)() const,
                 QList<QContactDetail> *unplaced)
{
    for (const Detail &detail : details) {
        const int at = slotValues.indexOf((detail.*value)());
        if (at >= 0)
            slotValues.removeAt(at);
        else
            unplaced->append(detail);
    }
}

QString kindName(QContactDetail::DetailType type)
{
    switch (type) {
    case QContactDetail::TypeEmailAddress:
        return QStringLiteral("e-mail address");
    case QContactDetail::TypeUrl:
        return QStringLiteral("web page");
    case QContactDetail::TypeNickname:
        return QStringLiteral("nickname");
    case QContactDetail::TypeOnlineAccount:
        return QStringLiteral("instant messaging address");
    case QContactDetail::TypeAddress:
        return QStringLiteral("postal address");
    case QContactDetail::TypePhoneNumber:
        return QStringLiteral("phone number");
    default:
        return QStringLiteral("detail of type %1").arg(int(type));
    }
}

} // namespace

// The upload's own placing tells: each kind is converted as an upload
// converts it, and what no slot took is left.
QList<QContactDetail> ContactStorageImpl::uncarriedDetails(const QContact &contact)
{
    EasContactsItem item;
    const QList<QContactEmailAddress> emails = contact.details<QContactEmailAddress>();
    for (const QContactEmailAddress &email : emails)
        processDetailEmailAddress(email, item);
    const QList<QContactUrl> urls = contact.details<QContactUrl>();
    for (const QContactUrl &url : urls)
        processDetailUrl(url, item);
    const QList<QContactNickname> nicknames = contact.details<QContactNickname>();
    for (const QContactNickname &nickname : nicknames)
        processDetailNickname(nickname, item);
    QList<QContactOnlineAccount> accounts;
    for (const QContactOnlineAccount &account : contact.details<QContactOnlineAccount>()) {
        // Others are no slot's: they stay in any case.
        if (account.subTypes().contains(QContactOnlineAccount::SubTypeImpp)) {
            accounts.append(account);
            processDetailAccount(account, item);
        }
    }
    QList<QContactAddress> addresses;
    processDetailAddresses(contact, item, &addresses);
    QList<QContactPhoneNumber> numbers;
    processPhoneNumbers(contact, item, &numbers);

    QList<QContactDetail> unplaced;
    addUnplaced(emails, {item.email1Address(), item.email2Address(), item.email3Address()},
                &QContactEmailAddress::emailAddress, &unplaced);
    addUnplaced(urls, {item.webPage()}, &QContactUrl::url, &unplaced);
    addUnplaced(nicknames, {item.nickName(), item.alias()}, &QContactNickname::nickname, &unplaced);
    addUnplaced(accounts, {item.imAddress(), item.imAddress2(), item.imAddress3()}, &QContactOnlineAccount::accountUri,
                &unplaced);
    for (const QContactAddress &address : qAsConst(addresses))
        unplaced.append(address);
    for (const QContactPhoneNumber &number : qAsConst(numbers))
        unplaced.append(number);
    return unplaced;
}

QString ContactStorageImpl::slotlessSummary(const QList<QContactDetail> &details)
{
    QMap<QString, int> counts;
    for (const QContactDetail &detail : details)
        ++counts[kindName(detail.type())];
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    return parts.join(QStringLiteral(", "));
}
