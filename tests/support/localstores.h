#ifndef LOCALSTORES_H
#define LOCALSTORES_H

#include "easfolderitem.h"

#include <QList>
#include <QString>
#include <extendedcalendar.h>
#include <extendedstorage.h>
#include <qmailfolderid.h>
#include <qmailmessagemetadata.h>

// An engine account's folders and items in the device's stores, as the apps
// read them (library eas-engine-test-support): by the folders the engine
// recorded in its database, whether it runs in the test or in a daemon.
namespace LocalStores {

// The local id of the account's first folder of the type; empty when none.
QString folderLocalId(quint64 account, EasFolderItem::FolderType type);
// That folder in the messaging store; invalid when none.
QMailFolderId mailFolder(quint64 account, EasFolderItem::FolderType type);
// The local id of the account's folder of the type made by a user, of that
// name (a calendar's notebook uid); empty when none.
QString userFolderLocalId(quint64 account, EasFolderItem::FolderType type, const QString &name);
// The account's mail folder made by a user, of that name; invalid when none.
QMailFolderId userMailFolder(quint64 account, const QString &name);

// Makes these the folders the account synchronises, as the mail app does.
bool setFoldersToSync(quint64 account, const QMailFolderIdList &folders);
// Chooses the Inbox and Deleted Items once the folders are there; false
// when either is missing yet.
bool chooseInboxAndTrash(quint64 account);

enum Subject { WholeSubject, SubjectStart };
// The account's mails whose subject is the text, or begins with it.
QList<QMailMessageMetaData> mails(quint64 account, const QString &subject, Subject match = WholeSubject);

// The calendar app's storage over the account's default calendar.
struct CalendarApp
{
    mKCal::ExtendedCalendar::Ptr calendar;
    mKCal::ExtendedStorage::Ptr storage;
    QString notebook;
};
// Opened with the calendar's events loaded; a null calendar when there is
// none yet or it cannot be read.
CalendarApp openCalendar(quint64 account);

} // namespace LocalStores

#endif // LOCALSTORES_H
