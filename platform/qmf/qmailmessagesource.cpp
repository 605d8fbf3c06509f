/*
 * Supplies the behaviour a source has when its service overrides nothing: each operation without
 * an action id returns false, which refuses the action. The forms that carry an id drop it and
 * make a virtual call to the form without it, so a service that overrides only the plain form is
 * reached through both. A service that needs the id to tell its actions apart overrides the longer
 * form instead.
 */
#include "qmailmessagesource.h"

#include "qmailmessageservice.h"

// The service becomes the QObject parent and so deletes the source along with itself. The
// conversion to QObject needs the full class, hence the include of the service's header.
QMailMessageSource::QMailMessageSource(QMailMessageService *service)
    : QObject(service)
{
}

QMailMessageSource::~QMailMessageSource() = default;

QMailStore::MessageRemovalOption QMailMessageSource::messageRemovalOption() const
{
    // Asks for no record of the removal; a service that needs one has to override this.
    return QMailStore::NoRemovalRecord;
}

// What a service does not override it does not support.
bool QMailMessageSource::retrieveFolderList(const QMailAccountId &, const QMailFolderId &, bool) { return false; }
bool QMailMessageSource::retrieveMessageList(const QMailAccountId &, const QMailFolderId &, uint,
                                             const QMailMessageSortKey &) { return false; }
// Unlike retrieveMessageList this has no form with an action id, so an override is not told here
// which action it works for.
bool QMailMessageSource::retrieveMessageLists(const QMailAccountId &, const QMailFolderIdList &, uint,
                                              const QMailMessageSortKey &) { return false; }
bool QMailMessageSource::retrieveNewMessages(const QMailAccountId &, const QMailFolderIdList &) { return false; }
bool QMailMessageSource::retrieveMessages(const QMailMessageIdList &, QMailRetrievalAction::RetrievalSpecification)
{
    return false;
}
bool QMailMessageSource::retrieveMessagePart(const QMailMessagePartContainer::Location &) { return false; }
bool QMailMessageSource::retrieveMessageRange(const QMailMessageId &, uint) { return false; }
bool QMailMessageSource::retrieveMessagePartRange(const QMailMessagePartContainer::Location &, uint) { return false; }
bool QMailMessageSource::retrieveAll(const QMailAccountId &) { return false; }
bool QMailMessageSource::exportUpdates(const QMailAccountId &) { return false; }
bool QMailMessageSource::synchronize(const QMailAccountId &) { return false; }
bool QMailMessageSource::deleteMessages(const QMailMessageIdList &) { return false; }
bool QMailMessageSource::copyMessages(const QMailMessageIdList &, const QMailFolderId &) { return false; }
bool QMailMessageSource::moveMessages(const QMailMessageIdList &, const QMailFolderId &) { return false; }
bool QMailMessageSource::flagMessages(const QMailMessageIdList &, quint64, quint64) { return false; }
bool QMailMessageSource::createFolder(const QString &, const QMailAccountId &, const QMailFolderId &) { return false; }
bool QMailMessageSource::createStandardFolders(const QMailAccountId &) { return false; }
bool QMailMessageSource::deleteFolder(const QMailFolderId &) { return false; }
bool QMailMessageSource::renameFolder(const QMailFolderId &, const QString &) { return false; }
bool QMailMessageSource::moveFolder(const QMailFolderId &, const QMailFolderId &) { return false; }
// Two forms of this name take four arguments. This one has the limit third and the sort key last,
// the other the sort key third and an action id last, so the order of the arguments picks the
// form.
bool QMailMessageSource::searchMessages(const QMailMessageKey &, const QString &, quint64,
                                        const QMailMessageSortKey &) { return false; }
// A search without a limit is a function of its own, not a limit of zero, so a service that
// supports both kinds overrides both.
bool QMailMessageSource::searchMessages(const QMailMessageKey &, const QString &, const QMailMessageSortKey &)
{
    return false;
}
bool QMailMessageSource::countMessages(const QMailMessageKey &, const QString &) { return false; }
bool QMailMessageSource::cancelSearch() { return false; }
bool QMailMessageSource::prepareMessages(
        const QList<QPair<QMailMessagePartContainer::Location, QMailMessagePartContainer::Location>> &)
{
    return false;
}
bool QMailMessageSource::protocolRequest(const QMailAccountId &, const QString &, const QVariant &) { return false; }

// The call inside has three arguments and so picks the plain form. Being virtual, it reaches the
// service's override, or else the default above that refuses.
bool QMailMessageSource::retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId,
                                            bool descending, quint64)
{
    return retrieveFolderList(accountId, folderId, descending);
}

bool QMailMessageSource::retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId,
                                             uint minimum, const QMailMessageSortKey &sort, quint64)
{
    return retrieveMessageList(accountId, folderId, minimum, sort);
}

bool QMailMessageSource::retrieveMessages(const QMailMessageIdList &messageIds,
                                          QMailRetrievalAction::RetrievalSpecification spec, quint64)
{
    return retrieveMessages(messageIds, spec);
}

bool QMailMessageSource::retrieveMessagePart(const QMailMessagePartContainer::Location &partLocation, quint64)
{
    return retrieveMessagePart(partLocation);
}

bool QMailMessageSource::retrieveAll(const QMailAccountId &accountId, quint64)
{
    return retrieveAll(accountId);
}

bool QMailMessageSource::exportUpdates(const QMailAccountId &accountId, quint64)
{
    return exportUpdates(accountId);
}

// The second argument is an action id, not a minimum as in QMailRetrievalAction::synchronize. Both
// are integers, so a minimum passed here would compile and be taken for an id.
bool QMailMessageSource::synchronize(const QMailAccountId &accountId, quint64)
{
    return synchronize(accountId);
}

bool QMailMessageSource::deleteMessages(const QMailMessageIdList &ids, quint64)
{
    return deleteMessages(ids);
}

// The name comes first here but second in renameFolder, where the folder's id leads.
bool QMailMessageSource::createFolder(const QString &name, const QMailAccountId &accountId,
                                      const QMailFolderId &parentId, quint64)
{
    return createFolder(name, accountId, parentId);
}

bool QMailMessageSource::deleteFolder(const QMailFolderId &folderId, quint64)
{
    return deleteFolder(folderId);
}

bool QMailMessageSource::renameFolder(const QMailFolderId &folderId, const QString &name, quint64)
{
    return renameFolder(folderId, name);
}

bool QMailMessageSource::moveFolder(const QMailFolderId &folderId, const QMailFolderId &newParentId, quint64)
{
    return moveFolder(folderId, newParentId);
}

// With a limit of 50 and the action id 7 the inner call is searchMessages(filter, bodyText, 50,
// sort); the 7 goes no further.
bool QMailMessageSource::searchMessages(const QMailMessageKey &filter, const QString &bodyText, quint64 limit,
                                        const QMailMessageSortKey &sort, quint64)
{
    return searchMessages(filter, bodyText, limit, sort);
}

// The sort key in third place leads to the form without a limit. The id must not be passed on in
// its place, since a number there would select the form with a limit.
bool QMailMessageSource::searchMessages(const QMailMessageKey &filter, const QString &bodyText,
                                        const QMailMessageSortKey &sort, quint64)
{
    return searchMessages(filter, bodyText, sort);
}

bool QMailMessageSource::countMessages(const QMailMessageKey &filter, const QString &bodyText, quint64)
{
    return countMessages(filter, bodyText);
}

bool QMailMessageSource::protocolRequest(const QMailAccountId &accountId, const QString &request,
                                         const QVariant &data, quint64)
{
    return protocolRequest(accountId, request, data);
}
