/*
 * Turns typed C++ calls into D-Bus messages and D-Bus signals back into Qt signals. Every slot
 * passes its arguments through one template, which builds the message from their C++ types, so a
 * slot's parameter list is also its wire signature. Where a call returns a request id, that id and
 * the account id are what tie a later signal to the call. A client therefore keeps the id from the
 * reply and compares both values when a signal arrives.
 */
#ifndef EASDBUSINTERFACEPROXY_H
#define EASDBUSINTERFACEPROXY_H

#include "exchangeactivesync.h"
#include "tessarileascommon_global.h"

#include <QDBusAbstractInterface>
#include <QDBusPendingReply>
#include <QList>
#include <QStringList>

// Client side of the daemon's main interface. Every call is asynchronous and
// returns at once; reading a reply's value waits for the daemon, and a failed
// call (no daemon, error reply) reads as request id 0, which is never issued.
class TESSARIL_EAS_COMMON_EXPORT EasDBusInterfaceProxy : public QDBusAbstractInterface
{
    Q_OBJECT

public:
    // The constructor hands this name to the base class, which uses it both to address calls and
    // to match incoming signals. It has to equal the interface name the daemon exports, or neither
    // would get through.
    static inline const char *staticInterfaceName() { return "diz.ovirevarir.izovorade"; }

    // Registers the map type of provisionRequestFinished with Qt and D-Bus, so a proxy must exist
    // before that signal can be connected through it.
    EasDBusInterfaceProxy(const QString &service, const QString &path,
                          const QDBusConnection &connection, QObject *parent = nullptr);
    ~EasDBusInterfaceProxy() override;

public Q_SLOTS:
    // The reply carries no value, so isError() is the only thing it can tell. The request is named
    // by account and id together.
    inline QDBusPendingReply<> cancelRequest(qulonglong accountId, qulonglong requestId)
    {
        return callMethod(QStringLiteral("cancelRequest"), accountId, requestId);
    }

    // Sent as "tssu". The name comes before the parent here but after it in updateFolder, and as
    // both are strings a swap would compile and keep the signature.
    inline QDBusPendingReply<qulonglong> createFolder(qulonglong accountId, const QString &name,
                                                      const QString &parentFolderId, uint folderType)
    {
        return callMethod(QStringLiteral("createFolder"), accountId, name, parentFolderId, folderType);
    }

    inline QDBusPendingReply<qulonglong> deleteFolder(qulonglong accountId, const QString &folderId)
    {
        return callMethod(QStringLiteral("deleteFolder"), accountId, folderId);
    }

    inline QDBusPendingReply<qulonglong> downloadMessagePart(qulonglong accountId, qulonglong messageId,
                                                             const QString &location)
    {
        return callMethod(QStringLiteral("downloadMessagePart"), accountId, messageId, location);
    }

    // The id list travels as an array of 64-bit unsigned integers, which makes the whole signature
    // "tatb".
    inline QDBusPendingReply<qulonglong> downloadMessages(qulonglong accountId,
                                                          const QList<qulonglong> &messageIds,
                                                          bool fullContentDownload)
    {
        return callMethod(QStringLiteral("downloadMessages"), accountId, messageIds, fullContentDownload);
    }

    inline QDBusPendingReply<qulonglong> foldersSync(qulonglong accountId)
    {
        return callMethod(QStringLiteral("foldersSync"), accountId);
    }

    inline QDBusPendingReply<qulonglong> getOofState(qulonglong accountId)
    {
        return callMethod(QStringLiteral("getOofState"), accountId);
    }

    // Sent as "ttixt": instanceId is signed, unlike the ids around it, and changing its type would
    // change the signature.
    inline QDBusPendingReply<qulonglong> meetingResponse(qulonglong accountId, qulonglong requestMessageId,
                                                         int userResponse, qlonglong instanceId,
                                                         qulonglong replyMessageId)
    {
        return callMethod(QStringLiteral("meetingResponse"), accountId, requestMessageId, userResponse,
                    instanceId, replyMessageId);
    }

    // Differs from meetingResponse in naming the request by a text id, which gives "tsixt" under a
    // method name of its own.
    inline QDBusPendingReply<qulonglong> meetingResponseCalendar(qulonglong accountId,
                                                                 const QString &requestEventId,
                                                                 int userResponse, qlonglong instanceId,
                                                                 qulonglong replyMessageId)
    {
        return callMethod(QStringLiteral("meetingResponseCalendar"), accountId, requestEventId, userResponse,
                    instanceId, replyMessageId);
    }

    inline QDBusPendingReply<qulonglong> provisionPolicy(qulonglong accountId)
    {
        return callMethod(QStringLiteral("provisionPolicy"), accountId);
    }

    // Without arguments the template's pack is empty and the message goes out with an empty
    // argument list.
    inline QDBusPendingReply<> quit()
    {
        return callMethod(QStringLiteral("quit"));
    }

    inline QDBusPendingReply<> reconfig()
    {
        return callMethod(QStringLiteral("reconfig"));
    }

    // Sent as "tsiibb". The two range bounds share a type, as do the two flags, so neither the
    // compiler nor D-Bus notices if a pair is swapped.
    inline QDBusPendingReply<qulonglong> searchGAL(qulonglong accountId, const QString &queryString,
                                                   int rangeMin, int rangeMax, bool rebuildResults,
                                                   bool deepTraversal)
    {
        return callMethod(QStringLiteral("searchGAL"), accountId, queryString, rangeMin, rangeMax,
                    rebuildResults, deepTraversal);
    }

    inline QDBusPendingReply<qulonglong> searchMessages(qulonglong accountId, const QString &bodyText,
                                                        qulonglong limit)
    {
        return callMethod(QStringLiteral("searchMessages"), accountId, bodyText, limit);
    }

    inline QDBusPendingReply<qulonglong> sendMail(qulonglong accountId, qulonglong messageId)
    {
        return callMethod(QStringLiteral("sendMail"), accountId, messageId);
    }

    // Sent as "tbbsssbbs". The times go as plain text, passed on here without any check of their
    // format. After the account id the order is the same as in getOofFinished, so settings
    // received there can be handed back field by field.
    inline QDBusPendingReply<qulonglong> setOofState(qulonglong accountId, bool enabled,
                                                     bool timeRangeEnabled, const QString &startTime,
                                                     const QString &endTime, const QString &internalMessage,
                                                     bool externalMessageEnabled,
                                                     bool externalMessageToAnyone,
                                                     const QString &externalMessage)
    {
        return callMethod(QStringLiteral("setOofState"), accountId, enabled, timeRangeEnabled, startTime,
                    endTime, internalMessage, externalMessageEnabled, externalMessageToAnyone,
                    externalMessage);
    }

    inline QDBusPendingReply<qulonglong> sync(qulonglong accountId)
    {
        return callMethod(QStringLiteral("sync"), accountId);
    }

    // Folder ids as local id texts (signature "tas").
    inline QDBusPendingReply<qulonglong> syncFolders(qulonglong accountId, const QStringList &folderIds)
    {
        return callMethod(QStringLiteral("syncFolders"), accountId, folderIds);
    }

    // Numeric local folder ids (signature "tat").
    inline QDBusPendingReply<qulonglong> syncFolders(qulonglong accountId,
                                                     const QList<qulonglong> &folderIds)
    {
        return callMethod(QStringLiteral("syncFolders"), accountId, folderIds);
    }

    inline QDBusPendingReply<qulonglong> syncService(qulonglong accountId, int service)
    {
        return callMethod(QStringLiteral("syncService"), accountId, service);
    }

    // The order is folder, new parent, name. All three are strings, so only the position tells
    // them apart.
    inline QDBusPendingReply<qulonglong> updateFolder(qulonglong accountId, const QString &folderId,
                                                      const QString &parentFolderId, const QString &name)
    {
        return callMethod(QStringLiteral("updateFolder"), accountId, folderId, parentFolderId, name);
    }

Q_SIGNALS:
    // Has no status argument, unlike the other signals that bring a result. The settings follow
    // the two ids.
    void getOofFinished(qulonglong accountId, qulonglong requestId, bool enabled, bool timeRangeEnabled,
                        const QString &startTime, const QString &endTime, const QString &internalMessage,
                        bool externalMessageEnabled, bool externalMessageToAnyone,
                        const QString &externalMessage);
    // Carries two separate integers: status comes before the map and policyStatus after it. The
    // parameter type is spelled with its namespace, and that spelling is one of the names
    // registered in the constructor.
    void provisionRequestFinished(qulonglong accountId, qulonglong requestId, int status,
                                  const ExchangeActiveSync::FailedPolicyMap &provisionPolicy,
                                  int policyStatus);
    // Brings only the outcome; results that need more data have signals of their own.
    void requestFinished(qulonglong accountId, qulonglong requestId, int status);
    // The maximum comes before the current value, both as signed 64-bit integers, so 3 of 10
    // arrives as 10, 3.
    void requestProgress(qulonglong accountId, qulonglong requestId, qlonglong maxValue,
                         qlonglong currentValue);
    // The count is a signed int here ("ttiiat") but unsigned in searchMessagesFinished ("ttiuat").
    // Qt matches D-Bus signals by signature as well as name, so making the two alike would stop
    // one of them from arriving.
    void searchGALFinished(qulonglong accountId, qulonglong requestId, int status, int totalItemsCount,
                           const QList<qulonglong> &matchingIds);
    void searchMessagesFinished(qulonglong accountId, qulonglong requestId, int status,
                                uint remainingCount, const QList<qulonglong> &matchingIds);
    void syncCompleted(qulonglong accountId, qulonglong requestId, int status);
    void syncStarted(qulonglong accountId, qulonglong requestId);

private:
    // Wraps each argument in a QVariant of its static type, in order, and D-Bus derives the
    // signature from those types: qulonglong gives "t", qlonglong "x", int "i", uint "u", bool "b"
    // and QString "s". For syncService the pack is qulonglong and int, hence "ti". A literal of
    // another type passed here directly would change the signature, so the slots pass their
    // declared parameters. The pending call returned converts to the typed reply of each slot,
    // which turns a reply of another signature into an error.
    template<typename... Args>
    inline QDBusPendingCall callMethod(const QString &method, const Args &...args)
    {
        return asyncCallWithArgumentList(method, {QVariant::fromValue(args)...});
    }
};

#endif // EASDBUSINTERFACEPROXY_H
