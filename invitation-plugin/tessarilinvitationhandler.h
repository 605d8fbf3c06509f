#ifndef TESSARILINVITATIONHANDLER_H
#define TESSARILINVITATIONHANDLER_H

#include <invitationhandlerinterface.h>
#include <serviceinterface.h>

#include <qmailmessageid.h>

#include <KCalendarCore/Attendee>

#include <QDateTime>
#include <QHash>
#include <QObject>

#include <optional>

class QEventLoop;

class EasDBusInterfaceProxy;
class EasDaemonWatcher;
namespace Accounts {
class Manager;
}

// The calendar's scheduling plug-in for notebooks of this service.
// Invitations, updates and cancellations leave as iTIP mails through the
// account's Outbox; answers go to the server through the daemon, which
// fills in and sends the reply mail the plug-in prepares in Drafts, marked
// for the meeting it answers (MESSAGE_MEETING_ANSWER_FIELD). An answer
// returns once the daemon has ended its request, which it does for every
// request it takes: true when it went, false, the reply mail gone, when it
// did not or the daemon went away.
class TessarilInvitationHandler : public QObject, public InvitationHandlerInterface, public ServiceInterface
{
    Q_OBJECT
    Q_INTERFACES(InvitationHandlerInterface ServiceInterface)
    Q_PLUGIN_METADATA(IID "com.vorka.calendar.EasInvitationHandlerInterface")

public:
    TessarilInvitationHandler();
    ~TessarilInvitationHandler() override;

    bool sendInvitation(const QString &accountId, const QString &notebookUid,
                        const KCalendarCore::Incidence::Ptr &invitation, const QString &body) override;
    bool sendUpdate(const QString &accountId, const KCalendarCore::Incidence::Ptr &invitation,
                    const QString &body) override;
    bool sendResponse(const QString &accountId, const KCalendarCore::Incidence::Ptr &invitation,
                      const QString &body) override;
    QString pluginName() const override;

    QString icon() const override;
    QString uiName() const override;
    bool multiCalendar() const override;
    QString emailAddress(const mKCal::Notebook::Ptr &notebook) override;
    QString displayName(const mKCal::Notebook::Ptr &notebook) const override;
    bool downloadAttachment(const mKCal::Notebook::Ptr &notebook, const QString &uri, const QString &path) override;
    bool deleteAttachment(const mKCal::Notebook::Ptr &notebook, const KCalendarCore::Incidence::Ptr &incidence,
                          const QString &uri) override;
    bool shareNotebook(const mKCal::Notebook::Ptr &notebook, const QStringList &sharedWith) override;
    QStringList sharedWith(const mKCal::Notebook::Ptr &notebook) override;
    QString serviceName() const override;
    QString defaultNotebook() const override;
    bool checkProductId(const QString &productId) const override;
    int error() const override;

    // The account's own address ("connection/emailaddress"); empty when the
    // account is not there.
    QString emailAddress(const QString &accountId);
    bool sendInvitationOrUpdate(const QString &accountId, const KCalendarCore::Incidence::Ptr &incidence);
    bool sendEmail(quint64 accountId, const QString &iTipText, const QStringList &recipients, const QString &subject,
                   const QString &bodyText, bool cancellation);
    // The stored invitation mail of the meeting, newest first; 0 when none.
    quint64 findRequestId(const QString &accountId, const KCalendarCore::Incidence::Ptr &incidence);

private:
    // An answer the calendar was told went while the daemon still held it.
    struct HeldAnswer
    {
        QMailMessageId reply;
        QString uid;
        QDateTime recurrenceId;
        QString attendee;
        KCalendarCore::Attendee::PartStat given;
    };

    struct Wait
    {
        QEventLoop *loop;
        // The status the daemon ended the request with.
        std::optional<int> status;
        bool daemonLost = false;
    };

    // How the daemon ended a request, waited for a few seconds at most:
    // neither status nor loss when it still holds it. Calls the calendar
    // makes meanwhile still run.
    Wait requestEnd(quint64 requestId);
    void onRequestFinished(quint64 accountId, quint64 requestId, int status);
    void onDaemonLost();
    void removeReplyMail(const QMailMessageId &id);
    // The calendar no longer shows the answer as given, unless the user
    // answered otherwise meanwhile.
    static void withdrawAnswer(const HeldAnswer &answer);

    mutable int mError = 0;
    EasDBusInterfaceProxy *mProxy;
    EasDaemonWatcher *mWatcher;
    Accounts::Manager *mManager;
    // The requests answers wait for, by request id.
    QHash<quint64, Wait *> mWaits;
    // The reply mails of answers the daemon still held when the wait ended,
    // by request id.
    QHash<quint64, HeldAnswer> mHeld;
};

#endif // TESSARILINVITATIONHANDLER_H
