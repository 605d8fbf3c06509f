/*
 * Finds an account's folders, mails and calendar by joining two sources: the engine's database
 * gives the local id of a folder, and the messaging store or the calendar storage is then opened
 * with that id. For mail folders the id is the decimal text of a messaging store id; for calendars
 * it is the notebook uid. Nothing is cached, so each call sees the stores as they are at that
 * moment, and a test can repeat a call until the engine has caught up.
 */
#include "localstores.h"

#include "easdatabase.h"

#include <qmailstore.h>

namespace LocalStores {

QString folderLocalId(quint64 account, EasFolderItem::FolderType type)
{
    return EasDatabase::instance()->folderItemsByFolderType(account, type).value(0).localId();
}

QMailFolderId mailFolder(quint64 account, EasFolderItem::FolderType type)
{
    const QString id = folderLocalId(account, type);
    // The empty id is tested first, because converting it would give the number 0 instead of a
    // plainly invalid id.
    return id.isEmpty() ? QMailFolderId() : QMailFolderId(id.toULongLong());
}

QString userFolderLocalId(quint64 account, EasFolderItem::FolderType type, const QString &name)
{
    for (const EasFolderItem &item : EasDatabase::instance()->folderItemsByFolderType(account, type)) {
        if (item.displayName() == name)
            return item.localId();
    }
    return QString();
}

QMailFolderId userMailFolder(quint64 account, const QString &name)
{
    const QString id = userFolderLocalId(account, EasFolderItem::UserCreatedMailFolder, name);
    return id.isEmpty() ? QMailFolderId() : QMailFolderId(id.toULongLong());
}

bool setFoldersToSync(quint64 account, const QMailFolderIdList &folders)
{
    QMailStore *store = QMailStore::instance();
    // The account is read, changed in one point and written back, so its other settings survive.
    QMailAccount mailAccount = store->account(QMailAccountId(account));
    mailAccount.setFoldersToSync(folders);
    return store->updateAccount(&mailAccount);
}

bool chooseInboxAndTrash(quint64 account)
{
    const QMailFolderIdList folders{mailFolder(account, EasFolderItem::DefaultInboxFolder),
                                    mailFolder(account, EasFolderItem::DefaultDeletedItemsFolder)};
    // Nothing is written unless both folders exist, so a caller may try again after a false.
    if (!folders.first().isValid() || !folders.last().isValid())
        return false;
    return setFoldersToSync(account, folders);
}

QList<QMailMessageMetaData> mails(quint64 account, const QString &subject, Subject match)
{
    QMailMessageKey key = QMailMessageKey::parentAccountId(QMailAccountId(account));
    // Only a whole subject narrows the store's query. For SubjectStart the query returns all the
    // account's mails and the loop picks them: "Rep" finds "Report".
    if (match == WholeSubject)
        key &= QMailMessageKey::subject(subject);
    QList<QMailMessageMetaData> found;
    for (const QMailMessageId &id : QMailStore::instance()->queryMessages(key)) {
        const QMailMessageMetaData mail(id);
        if (mail.subject().startsWith(subject))
            found.append(mail);
    }
    return found;
}

CalendarApp openCalendar(quint64 account)
{
    const QString notebook = folderLocalId(account, EasFolderItem::DefaultCalendarFolder);
    if (notebook.isEmpty())
        return CalendarApp();
    CalendarApp app;
    app.calendar = mKCal::ExtendedCalendar::Ptr(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    app.storage = mKCal::ExtendedCalendar::defaultStorage(app.calendar);
    // A failure gives back a fresh, empty CalendarApp, never one with a calendar that is only
    // partly set up.
    if (!app.storage->open() || !app.storage->loadNotebookIncidences(notebook))
        return CalendarApp();
    app.notebook = notebook;
    return app;
}

} // namespace LocalStores
