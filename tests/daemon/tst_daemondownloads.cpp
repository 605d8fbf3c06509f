#include "accountsfixture.h"
#include "commandfixture.h"
#include "daemonprocess.h"
#include "easdbusinterfaceproxy.h"
#include "realserver.h"
#include "servicesignals.h"

#include <qmailaccount.h>
#include <qmailmessage.h>
#include <qmailmessagekey.h>
#include <qmailstore.h>

#include <QRandomGenerator>
#include <QtTest>

// Downloads through the running daemon from the loopback ActiveSync server:
// alice sends carol a mail with two attachments of 150 KB; after a
// synchronisation of carol's inbox one attachment is downloaded alone, with
// its progress, and once more, and the message with the other by a
// full-content download.
// Carol's inbox holds mail of other tests too: this one looks only for its
// own subject token, and removes its mail again.
namespace {
const int kTimeout = 120000;
const int kAttachmentSize = 150 * 1024;

QByteArray attachmentBytes(quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(kAttachmentSize, '\0');
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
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
    void messageAndAttachmentsWithProgress();

private:
    RealServer mServer;
};

void tst_DaemonDownloads::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
}

void tst_DaemonDownloads::messageAndAttachmentsWithProgress()
{
    const QString user = mServer.value(QStringLiteral("EAS_USER3"));
    const QString to = mServer.value(QStringLiteral("EAS_EMAIL3"));
    const QString from = mServer.value(QStringLiteral("EAS_EMAIL1"));
    QVERIFY(!user.isEmpty() && !to.isEmpty() && !from.isEmpty());
    const QString token = QStringLiteral("tdl%1").arg(QRandomGenerator::global()->generate64(), 0, 36);
    const QString subject = token + QStringLiteral(" attachments");
    const QByteArray first = attachmentBytes(1);
    const QByteArray second = attachmentBytes(2);
    const QByteArray boundary = "b-" + token.toLatin1();
    const QByteArray mime = "From: " + from.toUtf8() + "\r\nTo: " + to.toUtf8() + "\r\nSubject: " + subject.toUtf8()
            + "\r\nMessage-ID: <" + token.toLatin1()
            + "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary
            + "\"\r\n\r\n--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe body holds "
            + token.toLatin1() + "\r\n" + attachmentPart(boundary, "first.bin", first)
            + attachmentPart(boundary, "second.bin", second) + "--" + boundary + "--\r\n";
    QString why;
    QVERIFY2(mServer.sendMail(from, to, mime, &why), qPrintable(why));

    AccountsFixture accounts;
    QVERIFY(accounts.isValid());
    const quint64 account = EasTest::addServerAccount(accounts, mServer.url().host(), mServer.url().port(80), user,
                                                      mServer.value(QStringLiteral("EAS_PASSWORD3")));
    QVERIFY(account);

    // A device the server has never seen.
    EasTest::becomeNewDevice();
    DaemonProcess daemon;
    QVERIFY(daemon.start());
    ServiceSignals reports;
    QVERIFY(reports.isValid());
    EasDBusInterfaceProxy &proxy = *reports.proxy();

    QVERIFY2(reports.finish(proxy.foldersSync(account), kTimeout) == 0, qPrintable(daemon.errorOutput()));
    QMailStore *store = QMailStore::instance();
    const QMailFolderId inbox = store->account(QMailAccountId(account)).standardFolder(QMailFolder::InboxFolder);
    QVERIFY(inbox.isValid());
    const QMailMessageKey mine = QMailMessageKey::parentAccountId(QMailAccountId(account))
            & QMailMessageKey::subject(subject);
    // Delivery over SMTP takes a moment.
    QMailMessageIdList found;
    for (int attempt = 0; attempt < 30 && found.isEmpty(); ++attempt) {
        QCOMPARE(reports.finish(proxy.syncFolders(account, QList<qulonglong>{inbox.toULongLong()}), kTimeout), 0);
        found = store->queryMessages(mine);
        if (found.isEmpty())
            QTest::qWait(500);
    }
    QCOMPARE(found.size(), 1);
    const QMailMessageId message = found.first();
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
    QVERIFY(text->body().data().contains(QStringLiteral("The body holds ") + token));
    QCOMPARE(names, (QStringList{QStringLiteral("first.bin"), QStringLiteral("second.bin")}));

    // The mail goes again, on the server too.
    QVERIFY(store->removeMessage(message, QMailStore::CreateRemovalRecord));
    QCOMPARE(reports.finish(proxy.syncFolders(account, QList<qulonglong>{inbox.toULongLong()}), kTimeout), 0);
    proxy.quit().waitForFinished();
    QCOMPARE(daemon.waitForExit(), 0);
}

QTEST_MAIN(tst_DaemonDownloads)
#include "tst_daemondownloads.moc"
