/*
 * Publishes the daemon's request interface on D-Bus: the slots are the methods a client may call,
 * the signals carry what follows. A request slot passes its arguments through call() to the parent
 * object and replies with a request id; progress and results come as signals that carry this id
 * and the account id. Clients read the introspection text in the class info, while QtDBus
 * dispatches calls by the slots' C++ signatures, so a changed parameter must be changed in both.
 * The type codes pair with C++ types: t with qulonglong, x with qlonglong, u with uint, i with
 * int.
 */
#ifndef DBUSINTERFACEADAPTER_H
#define DBUSINTERFACEADAPTER_H

#include "exchangeactivesync.h"

#include <QDBusAbstractAdaptor>
#include <QList>
#include <QStringList>

// The daemon's main interface on the object "/". Each method is answered by
// the service thread's slot of the same name; the signals are relayed from
// the thread's report slots.
class DBusInterfaceAdapter : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "diz.ovirevarir.izovorade")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"diz.ovirevarir.izovorade\">\n"
"    <method name=\"quit\"/>\n"
"    <method name=\"reconfig\"/>\n"
"    <method name=\"cancelRequest\">\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"requestId\"/>\n"
"    </method>\n"
"    <method name=\"sync\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"    </method>\n"
"    <method name=\"foldersSync\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"    </method>\n"
"    <method name=\"syncFolders\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"at\" name=\"folderIds\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In1\" value=\"QList&lt;qulonglong&gt;\"/>\n"
"    </method>\n"
"    <method name=\"syncFolders\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"folderIds\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In1\" value=\"QList&lt;QString&gt;\"/>\n"
"    </method>\n"
"    <method name=\"syncService\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"service\"/>\n"
"    </method>\n"
"    <method name=\"provisionPolicy\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"    </method>\n"
"    <method name=\"downloadMessagePart\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"messageId\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"location\"/>\n"
"    </method>\n"
"    <method name=\"downloadMessages\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"at\" name=\"messageIds\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In1\" value=\"QList&lt;qulonglong&gt;\"/>\n"
"      <arg direction=\"in\" type=\"b\" name=\"fullContentDownload\"/>\n"
"    </method>\n"
"    <method name=\"createFolder\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"name\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"parentFolderId\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"folderType\"/>\n"
"    </method>\n"
"    <method name=\"updateFolder\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"folderId\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"parentFolderId\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"name\"/>\n"
"    </method>\n"
"    <method name=\"deleteFolder\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"folderId\"/>\n"
"    </method>\n"
"    <method name=\"sendMail\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"messageId\"/>\n"
"    </method>\n"
"    <method name=\"meetingResponse\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"requestMessageId\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"userResponse\"/>\n"
"      <arg direction=\"in\" type=\"x\" name=\"instanceId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"replyMessageId\"/>\n"
"    </method>\n"
"    <method name=\"meetingResponseCalendar\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"requestEventId\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"userResponse\"/>\n"
"      <arg direction=\"in\" type=\"x\" name=\"instanceId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"replyMessageId\"/>\n"
"    </method>\n"
"    <method name=\"searchMessages\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"bodyText\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"limit\"/>\n"
"    </method>\n"
"    <method name=\"searchGAL\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"queryString\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"rangeMin\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"rangeMax\"/>\n"
"      <arg direction=\"in\" type=\"b\" name=\"rebuildResults\"/>\n"
"      <arg direction=\"in\" type=\"b\" name=\"deepTraversal\"/>\n"
"    </method>\n"
"    <method name=\"getOofState\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"    </method>\n"
"    <method name=\"setOofState\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"in\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"in\" type=\"b\" name=\"enabled\"/>\n"
"      <arg direction=\"in\" type=\"b\" name=\"timeRangeEnabled\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"startTime\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"endTime\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"internalMessage\"/>\n"
"      <arg direction=\"in\" type=\"b\" name=\"externalMessageEnabled\"/>\n"
"      <arg direction=\"in\" type=\"b\" name=\"externalMessageToAnyone\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"externalMessage\"/>\n"
"    </method>\n"
"    <signal name=\"requestFinished\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"out\" type=\"i\" name=\"status\"/>\n"
"    </signal>\n"
"    <signal name=\"requestProgress\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"out\" type=\"x\" name=\"maxValue\"/>\n"
"      <arg direction=\"out\" type=\"x\" name=\"currentValue\"/>\n"
"    </signal>\n"
"    <signal name=\"provisionRequestFinished\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"out\" type=\"i\" name=\"status\"/>\n"
"      <arg direction=\"out\" type=\"a{iv}\" name=\"provisionPolicy\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out3\" value=\"FailedPolicyMap\"/>\n"
"      <arg direction=\"out\" type=\"i\" name=\"policyStatus\"/>\n"
"    </signal>\n"
"    <signal name=\"searchMessagesFinished\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"out\" type=\"i\" name=\"status\"/>\n"
"      <arg direction=\"out\" type=\"u\" name=\"remainingCount\"/>\n"
"      <arg direction=\"out\" type=\"at\" name=\"matchingIds\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out4\" value=\"QList&lt;qulonglong&gt;\"/>\n"
"    </signal>\n"
"    <signal name=\"searchGALFinished\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"out\" type=\"i\" name=\"status\"/>\n"
"      <arg direction=\"out\" type=\"i\" name=\"totalItemsCount\"/>\n"
"      <arg direction=\"out\" type=\"at\" name=\"matchingIds\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out4\" value=\"QList&lt;qulonglong&gt;\"/>\n"
"    </signal>\n"
"    <signal name=\"syncStarted\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"    </signal>\n"
"    <signal name=\"syncCompleted\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"out\" type=\"i\" name=\"status\"/>\n"
"    </signal>\n"
"    <signal name=\"getOofFinished\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"out\" type=\"b\" name=\"enabled\"/>\n"
"      <arg direction=\"out\" type=\"b\" name=\"timeRangeEnabled\"/>\n"
"      <arg direction=\"out\" type=\"s\" name=\"startTime\"/>\n"
"      <arg direction=\"out\" type=\"s\" name=\"endTime\"/>\n"
"      <arg direction=\"out\" type=\"s\" name=\"internalMessage\"/>\n"
"      <arg direction=\"out\" type=\"b\" name=\"externalMessageEnabled\"/>\n"
"      <arg direction=\"out\" type=\"b\" name=\"externalMessageToAnyone\"/>\n"
"      <arg direction=\"out\" type=\"s\" name=\"externalMessage\"/>\n"
"    </signal>\n"
"  </interface>\n"
        "")
public:
    // The parent is both owner and call target: QtDBus serves an adaptor through the object it is
    // a child of, and call() looks for its slots there.
    explicit DBusInterfaceAdapter(QObject *parent);

public slots:
    // The parent only passes the wish on as a signal, so the reply does not mean that the daemon
    // has stopped.
    void quit();
    void reconfig();
    // Takes the account id a request was made with and the request id it returned. Nothing in the
    // reply tells whether such a request was found.
    void cancelRequest(qulonglong accountId, qulonglong requestId);
    // A return of 0 means that the parent had no matching slot; it never hands out 0 as an id.
    qulonglong sync(qulonglong accountId);
    qulonglong foldersSync(qulonglong accountId);
    // Two D-Bus methods share this name and differ only in signature, tat here and tas in the
    // next, so a client must send the array with the right element type. The parent turns the
    // numbers into decimal text, after which both forms go on as the same signal.
    qulonglong syncFolders(qulonglong accountId, const QList<qulonglong> &folderIds);
    // Text ids are passed on unchanged, with no check that they are numbers; an empty list is
    // passed on too.
    qulonglong syncFolders(qulonglong accountId, const QStringList &folderIds);
    qulonglong syncService(qulonglong accountId, int service);
    qulonglong provisionPolicy(qulonglong accountId);
    qulonglong downloadMessagePart(qulonglong accountId, qulonglong messageId, const QString &location);
    // One request id stands for the whole batch, however many messages it lists, and even an empty
    // list uses one up.
    qulonglong downloadMessages(qulonglong accountId, const QList<qulonglong> &messageIds, bool fullContentDownload);
    // folderType must be sent as the unsigned type u; a call with i there has another signature
    // and does not reach this slot.
    qulonglong createFolder(qulonglong accountId, const QString &name, const QString &parentFolderId,
                            uint folderType);
    // D-Bus has no default arguments, so a client that changes only the parent or only the name
    // must still send the other.
    qulonglong updateFolder(qulonglong accountId, const QString &folderId, const QString &parentFolderId,
                            const QString &name);
    qulonglong deleteFolder(qulonglong accountId, const QString &folderId);
    qulonglong sendMail(qulonglong accountId, qulonglong messageId);
    // instanceId is signed, x, while the message ids beside it are unsigned, t. The parent's own
    // signal puts instanceId before userResponse, so this parameter order must not be carried over
    // to it.
    qulonglong meetingResponse(qulonglong accountId, qulonglong requestMessageId, int userResponse,
                               qlonglong instanceId, qulonglong replyMessageId);
    // Names the event by text where meetingResponse takes a number; the other parameters are the
    // same.
    qulonglong meetingResponseCalendar(qulonglong accountId, const QString &requestEventId, int userResponse,
                                       qlonglong instanceId, qulonglong replyMessageId);
    // limit is not clamped on its way to the parent's signal, so 0 and very large values arrive
    // there as sent.
    qulonglong searchMessages(qulonglong accountId, const QString &bodyText, qulonglong limit);
    // The range is passed on without comparing its ends. The items found come neither in the reply
    // nor in searchGALFinished: they go out one by one over the peer connections.
    qulonglong searchGAL(qulonglong accountId, const QString &queryString, int rangeMin, int rangeMax,
                         bool rebuildResults, bool deepTraversal);
    // The reply holds only the request id and getOofFinished the state, so a client should
    // subscribe to that signal before it calls.
    qulonglong getOofState(qulonglong accountId);
    // The times are ISO 8601 text. The internal reply's own switch is no parameter: the parent
    // derives it from enabled and the internal text.
    qulonglong setOofState(qulonglong accountId, bool enabled, bool timeRangeEnabled, const QString &startTime,
                           const QString &endTime, const QString &internalMessage, bool externalMessageEnabled,
                           bool externalMessageToAnyone, const QString &externalMessage);

signals:
    // QtDBus sends an adaptor's signal to the bus without a destination, so a client must compare
    // both ids with its own to know whether the signal is meant for it.
    void requestFinished(qulonglong accountId, qulonglong requestId, int status);
    // The maximum comes before the current value: 100 and 40 mean forty out of a hundred.
    void requestProgress(qulonglong accountId, qulonglong requestId, qlonglong maxValue, qlonglong currentValue);
    // The map travels as a{iv}, integer keys to variants, which needs FailedPolicyMap to be
    // registered with QtDBus. status and policyStatus are separate values and neither replaces the
    // other.
    void provisionRequestFinished(qulonglong accountId, qulonglong requestId, int status,
                                  const ExchangeActiveSync::FailedPolicyMap &provisionPolicy, int policyStatus);
    // remainingCount is unsigned, unlike the signed total in searchGALFinished.
    void searchMessagesFinished(qulonglong accountId, qulonglong requestId, int status, uint remainingCount,
                                const QList<qulonglong> &matchingIds);
    // Carries ids only; galItemReceived on the peer connections brings an item together with its
    // matching id. The parent casts its unsigned total to int for this signal, so totals up to
    // 2147483647 arrive unchanged.
    void searchGALFinished(qulonglong accountId, qulonglong requestId, int status, int totalItemsCount,
                           const QList<qulonglong> &matchingIds);
    void syncStarted(qulonglong accountId, qulonglong requestId);
    // Has the same signature as requestFinished, so only the signal's name tells a client which of
    // the two it received.
    void syncCompleted(qulonglong accountId, qulonglong requestId, int status);
    // Has no status field. The fields follow the order of setOofState's parameters, so a client
    // can send back what it read; an empty startTime or endTime stands for no valid time.
    void getOofFinished(qulonglong accountId, qulonglong requestId, bool enabled, bool timeRangeEnabled,
                        const QString &startTime, const QString &endTime, const QString &internalMessage,
                        bool externalMessageEnabled, bool externalMessageToAnyone, const QString &externalMessage);

private:
    // The thread's slots live beside the adaptor, in the service thread: a
    // direct call.
    template<typename... Arguments>
    qulonglong call(const char *method, Arguments... arguments)
    {
        // Stays 0 when no slot of the parent matches the name and types, since invokeMethod then
        // writes nothing here.
        qulonglong requestId = 0;
        // A return value can come from a direct call but not from a queued one. Q_ARG keeps just a
        // type name and an address, so the values must stay alive until the slot returns, which a
        // direct call ensures.
        QMetaObject::invokeMethod(parent(), method, Qt::DirectConnection, Q_RETURN_ARG(qulonglong, requestId),
                                  arguments...);
        return requestId;
    }
};

#endif // DBUSINTERFACEADAPTER_H
