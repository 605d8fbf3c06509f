// Finds the stored invitation mail of a meeting among 2,000 mails of an
// account, 200 of them invitations, when the meeting's invitation is the
// newest and when it is the oldest. Prints both times per look-up and
// their ratio: the search loads candidates newest first and stops at the
// first match. Run it on a session bus of its own (dbus-run-session), as the
// plug-in makes its daemon and accounts clients.

#include "exchangeactivesync.h"
#include "tessarilinvitationhandler.h"

#include <qmailaccount.h>
#include <qmailstore.h>

#include <KCalendarCore/Event>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

const int kMails = 2000;
const int kInvitations = 200;
const int kRuns = 20;
const quint64 kAccount = 1;

QString globalObjId(int meeting)
{
    QByteArray data(40, '\x04');
    data += "vCal-Uid";
    data += QByteArray("\x01\x00\x00\x00", 4);
    data += "meeting-" + QByteArray::number(meeting) + '\0';
    return QString::fromLatin1(data.toBase64());
}

void storeMails()
{
    QMailAccount account;
    account.setId(QMailAccountId(kAccount));
    account.setMessageType(QMailMessage::Email);
    if (!QMailStore::instance()->addAccount(&account))
        qFatal("no account");
    const QDateTime first(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    QList<QMailMessage> mails;
    for (int i = 0; i < kMails; ++i) {
        QMailMessage mail;
        mail.setMessageType(QMailMessage::Email);
        mail.setParentAccountId(account.id());
        mail.setParentFolderId(QMailFolderId(1));
        mail.setSubject(QStringLiteral("Mail %1").arg(i));
        mail.setDate(QMailTimeStamp(first.addSecs(600 * i)));
        mail.setBody(QMailMessageBody::fromData(QStringLiteral("Text of the mail. ").repeated(40),
                                                QMailMessageContentType("text/plain; charset=UTF-8"),
                                                QMailMessageBody::EightBit));
        // Every tenth mail an invitation, meeting 0 the oldest.
        if (i % (kMails / kInvitations) == 0) {
            mail.setCustomField(QString(ExchangeActiveSync::MESSAGE_CLASS_FIELD),
                                QString(ExchangeActiveSync::MESSAGE_CLASS_MEETING_REQUEST));
            mail.setCustomField(QString(ExchangeActiveSync::MESSAGE_GLOBAL_OBJ_ID),
                                globalObjId(i / (kMails / kInvitations)));
        } else {
            mail.setCustomField(QString(ExchangeActiveSync::MESSAGE_CLASS_FIELD), QStringLiteral("IPM.Note"));
        }
        mails.append(mail);
    }
    QList<QMailMessage *> pointers;
    for (QMailMessage &mail : mails)
        pointers.append(&mail);
    if (!QMailStore::instance()->addMessages(pointers))
        qFatal("store failed");
}

// Milliseconds per look-up.
double lookUp(TessarilInvitationHandler *handler, int meeting)
{
    KCalendarCore::Event::Ptr event(new KCalendarCore::Event);
    event->setNonKDECustomProperty("X-EAS-UID", QStringLiteral("meeting-%1").arg(meeting));
    QElapsedTimer timer;
    timer.start();
    for (int run = 0; run < kRuns; ++run) {
        if (!handler->findRequestId(QString::number(kAccount), event))
            qFatal("invitation not found");
    }
    return timer.nsecsElapsed() / 1e6 / kRuns;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    qputenv("TESSARIL_QMF_DB", (dir.path() + QStringLiteral("/store.db")).toUtf8());
    qputenv("ACCOUNTS", dir.path().toUtf8());
    QCoreApplication app(argc, argv);
    storeMails();
    TessarilInvitationHandler handler;
    lookUp(&handler, kInvitations - 1);

    const double newest = lookUp(&handler, kInvitations - 1);
    const double oldest = lookUp(&handler, 0);
    QTextStream out(stdout);
    out << "findRequestId over " << kMails << " mails, " << kInvitations << " invitations\n";
    out << "  newest invitation matches: " << QString::number(newest, 'f', 2) << " ms\n";
    out << "  oldest invitation matches: " << QString::number(oldest, 'f', 2) << " ms\n";
    out << "  oldest / newest: " << QString::number(oldest / newest, 'f', 1) << "\n";
    return 0;
}
