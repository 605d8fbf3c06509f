#include "cuttingproxy.h"
#include "easdbusinterfaceproxy.h"
#include "realserver.h"
#include "realserverdaemon.h"
#include "servicesignals.h"

#include <qmailaccount.h>
#include <qmailmessage.h>
#include <qmailmessagekey.h>
#include <qmailstore.h>

#include <QDirIterator>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

// Downloads through the running daemon from the loopback ActiveSync server:
// alice sends carol a mail with two attachments of 150 KB; after a
// synchronisation of carol's inbox one attachment is downloaded alone, with
// its progress, and once more, and the message with the other by a
// full-content download; a large attachment is downloaded through a proxy
// that cuts the first try.
// Carol's inbox holds mail of other tests too: this one looks only for its
// own subject token, and removes its mail again, from her inbox and from the
// trash where the server puts what a device deletes.
namespace {
const int kTimeout = 120000;
const int kAttachmentSize = 150 * 1024;
// Tens of megabytes, within what the server's mail service takes.
const int kLargeSize = 24 * 1024 * 1024;

QByteArray attachmentBytes(quint32 seed, int size = kAttachmentSize)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// The files under the account's folder of downloaded attachments, hidden
// ones too, by name.
QMap<QString, QByteArray> downloadedFiles(quint64 account)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
                            + QStringLiteral("/mail_attachments/") + QString::number(account),
                    QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        files.insert(it.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return files;
}

QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray text = data.toBase64();
    QByteArray lines;
    for (int at = 0; at < text.size(); at += 76)
        lines += text.mid(at, 76) + "\r\n";
    return lines;
}

QByteArray attachmentPart(const QByteArray &boundary, const QByteArray &name, const QByteArray &data)
{
    return "--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" + name
            + "\"\r\nContent-Disposition: attachment; filename=\"" + name
            + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(data);
}
} // namespace

class tst_DaemonDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void messageAndAttachmentsWithProgress();
    void largeAttachmentGoesToItsFile();

private:
    // Mails carol a message with these attachments, under a subject of its
    // own; the subject, empty when the server refused it.
    QString mailCarol(const QString &what, const QList<QPair<QByteArray, QByteArray>> &attachments);
    // Carol's account on a device the server has never seen, through the
    // daemon, served through the proxy at the port (0: straight from the
    // server), her inbox synchronised until the mail of this subject is
    // there: the mail, or none, with the reason, when any of it fails.
    QMailMessageId startCarol(quint16 port, const QString &subject, QString *why);

    RealServer mServer;
    RealServerDaemon mDaemon;
    QStringList mTokens;
};

void tst_DaemonDownloads::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
}

void tst_DaemonDownloads::cleanup()
{
    mDaemon.stop();
    mServer.deleteMail({mServer.value(QStringLiteral("EAS_USER3"))}, mTokens,
                       {QStringLiteral("INBOX"), QStringLiteral("Trash")});
    mTokens.clear();
}

QString tst_DaemonDownloads::mailCarol(const QString &what, const QList<QPair<QByteArray, QByteArray>> &attachments)
{
    const QString to = mServer.value(QStringLiteral("EAS_EMAIL3"));
    const QString from = mServer.value(QStringLiteral("EAS_EMAIL1"));
    const QString token = RealServer::newToken("tdl");
    mTokens.append(token);
    const QString subject = token + QLatin1Char(' ') + what;
    const QByteArray boundary = "b-" + token.toLatin1();
    QByteArray mime = "From: " + from.toUtf8() + "\r\nTo: " + to.toUtf8() + "\r\nSubject: " + subject.toUtf8()
            + "\r\nMessage-ID: <" + token.toLatin1()
            + "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary
            + "\"\r\n\r\n--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe body holds "
            + subject.toUtf8() + "\r\n";
    for (const auto &attachment : attachments)
        mime += attachmentPart(boundary, attachment.first, attachment.second);
    mime += "--" + boundary + "--\r\n";
    QString why;
    if (!mServer.sendMail(from, to, mime, &why)) {
        qWarning() << why;
        return QString();
    }
    return subject;
}

QMailMessageId tst_DaemonDownloads::startCarol(quint16 port, const QString &subject, QString *why)
{
    RealServerDaemon::Options options;
    options.port = port;
    if (!mDaemon.start(mServer, QStringLiteral("3"), why, options))
        return QMailMessageId();
    const quint64 account = mDaemon.accountId();
    ServiceSignals &reports = *mDaemon.service();
    EasDBusInterfaceProxy &proxy = *mDaemon.proxy();
    if (reports.finish(proxy.foldersSync(account), kTimeout) != 0) {
        *why = QStringLiteral("the folders do not synchronise");
        return QMailMessageId();
    }
    QMailStore *store = QMailStore::instance();
    const QMailFolderId inbox = store->account(QMailAccountId(account)).standardFolder(QMailFolder::InboxFolder);
    const QMailMessageKey mine = QMailMessageKey::parentAccountId(QMailAccountId(account))
            & QMailMessageKey::subject(subject);
    // Delivery over SMTP takes a moment.
    QMailMessageIdList found;
    for (int attempt = 0; attempt < 30 && found.isEmpty() && inbox.isValid(); ++attempt) {
        if (reports.finish(proxy.syncFolders(account, QList<qulonglong>{inbox.toULongLong()}), kTimeout) != 0) {
            *why = QStringLiteral("the inbox does not synchronise");
            return QMailMessageId();
        }
        found = store->queryMessages(mine);
        if (found.isEmpty())
            QTest::qWait(500);
    }
    if (found.size() != 1) {
        *why = QStringLiteral("%1 mails of the subject in the inbox").arg(found.size());
        return QMailMessageId();
    }
    return found.first();
}

void tst_DaemonDownloads::messageAndAttachmentsWithProgress()
{
    const QByteArray first = attachmentBytes(1);
    const QByteArray second = attachmentBytes(2);
    const QString subject = mailCarol(QStringLiteral("attachments"), {{"first.bin", first}, {"second.bin", second}});
    QVERIFY(!subject.isEmpty());

    QString why;
    const QMailMessageId message = startCarol(0, subject, &why);
    QVERIFY2(message.isValid(), qPrintable(why));
    const quint64 account = mDaemon.accountId();
    ServiceSignals &reports = *mDaemon.service();
    EasDBusInterfaceProxy &proxy = *mDaemon.proxy();
    QMailStore *store = QMailStore::instance();
    const QMailFolderId inbox = store->account(QMailAccountId(account)).standardFolder(QMailFolder::InboxFolder);
    const QList<QMailMessagePart::Location> locations = store->message(message).findAttachmentLocations();
    QCOMPARE(locations.size(), 2);

    // One attachment alone: progress in bytes under its request id, the last
    // report when the store holds it all.
    const qulonglong part = ServiceSignals::idOf(proxy.downloadMessagePart(account, message.toULongLong(),
                                                                           locations.first().toString(true)));
    QVERIFY(!reports.waitForEnd(part, kTimeout).isEmpty());
    QCOMPARE(reports.endStatus(part), 0);
    const QList<QPair<qlonglong, qlonglong>> progress = reports.progressOf(part);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), (QPair<qlonglong, qlonglong>(kAttachmentSize, kAttachmentSize)));
    for (const auto &report : progress)
        QVERIFY(report.first <= report.second && report.second == kAttachmentSize);
    const QMailMessagePart alone = store->message(message).partAt(locations.first());
    QCOMPARE(alone.body().data(QMailMessageBody::Decoded),
             alone.displayName() == QLatin1String("first.bin") ? first : second);
    // The same attachment again asks the server for the same file.
    const qulonglong again = ServiceSignals::idOf(proxy.downloadMessagePart(account, message.toULongLong(),
                                                                            locations.first().toString(true)));
    QVERIFY(!reports.waitForEnd(again, kTimeout).isEmpty());
    QCOMPARE(reports.endStatus(again), 0);
    QCOMPARE(store->message(message).partAt(locations.first()).body().data(QMailMessageBody::Decoded),
             alone.body().data(QMailMessageBody::Decoded));

    // The whole message: its body, and the attachment still missing.
    QCOMPARE(reports.finish(proxy.downloadMessages(account, QList<qulonglong>{message.toULongLong()}, true), kTimeout),
             0);
    // Both attachments by name, wherever the store keeps them now.
    const QMailMessage whole = store->message(message);
    QStringList names;
    for (const QMailMessagePart::Location &location : whole.findAttachmentLocations()) {
        const QMailMessagePart &attachment = whole.partAt(location);
        names.append(attachment.displayName());
        QCOMPARE(attachment.body().data(QMailMessageBody::Decoded),
                 attachment.displayName() == QLatin1String("first.bin") ? first : second);
    }
    names.sort();
    // The device prefers HTML: Horde hands the plain text over as HTML, SOGo
    // as it is.
    const QMailMessagePartContainer *text = mServer.kind() == RealServer::Horde ? whole.findHtmlContainer()
                                                                                : whole.findPlainTextContainer();
    QVERIFY(text);
    QVERIFY(text->body().data().contains(QStringLiteral("The body holds ") + subject));
    QCOMPARE(names, (QStringList{QStringLiteral("first.bin"), QStringLiteral("second.bin")}));

    // The mail goes again, on the server too.
    QVERIFY(store->removeMessage(message, QMailStore::CreateRemovalRecord));
    QCOMPARE(reports.finish(proxy.syncFolders(account, QList<qulonglong>{inbox.toULongLong()}), kTimeout), 0);
    QCOMPARE(mDaemon.quit(), 0);
}

// An attachment far larger than a reply held in memory goes to its file as
// it arrives: a download cut on its way leaves neither the file nor a piece
// of it, the next lands whole, in its file and in the message.
void tst_DaemonDownloads::largeAttachmentGoesToItsFile()
{
    const QByteArray large = attachmentBytes(3, kLargeSize);
    const QString subject = mailCarol(QStringLiteral("large"), {{"large.bin", large}});
    QVERIFY(!subject.isEmpty());

    CuttingProxy cutter(mServer.url().host(), quint16(mServer.url().port(80)));
    QVERIFY(cutter.isListening());
    QString why;
    const QMailMessageId message = startCarol(cutter.port(), subject, &why);
    QVERIFY2(message.isValid(), qPrintable(why));
    const quint64 account = mDaemon.accountId();
    ServiceSignals &reports = *mDaemon.service();
    EasDBusInterfaceProxy &proxy = *mDaemon.proxy();
    QMailStore *store = QMailStore::instance();
    const QList<QMailMessagePart::Location> locations = store->message(message).findAttachmentLocations();
    QCOMPARE(locations.size(), 1);
    const QString location = locations.first().toString(true);

    // Cut a few megabytes into the reply.
    cutter.cutNextReply(QStringLiteral("ItemOperations"), 4 * 1024 * 1024);
    const qulonglong cut = ServiceSignals::idOf(proxy.downloadMessagePart(account, message.toULongLong(), location));
    QVERIFY(!reports.waitForEnd(cut, kTimeout).isEmpty());
    QCOMPARE(cutter.applied(), 1);
    QVERIFY(reports.endStatus(cut) != 0);
    QCOMPARE(downloadedFiles(account), (QMap<QString, QByteArray>()));
    QVERIFY(!store->message(message).partAt(locations.first()).hasBody());

    const qulonglong whole = ServiceSignals::idOf(proxy.downloadMessagePart(account, message.toULongLong(),
                                                                            location));
    QVERIFY(!reports.waitForEnd(whole, kTimeout).isEmpty());
    QCOMPARE(reports.endStatus(whole), 0);
    QCOMPARE(reports.progressOf(whole).last(), (QPair<qlonglong, qlonglong>(kLargeSize, kLargeSize)));
    const QMap<QString, QByteArray> files = downloadedFiles(account);
    QCOMPARE(files.size(), 1);
    QVERIFY(files.first() == large);
    QVERIFY(store->message(message).partAt(locations.first()).body().data(QMailMessageBody::Decoded) == large);

    const QMailFolderId inbox = store->account(QMailAccountId(account)).standardFolder(QMailFolder::InboxFolder);
    QVERIFY(store->removeMessage(message, QMailStore::CreateRemovalRecord));
    QCOMPARE(reports.finish(proxy.syncFolders(account, QList<qulonglong>{inbox.toULongLong()}), kTimeout), 0);
    QCOMPARE(mDaemon.quit(), 0);
}

QTEST_MAIN(tst_DaemonDownloads)
#include "tst_daemondownloads.moc"
