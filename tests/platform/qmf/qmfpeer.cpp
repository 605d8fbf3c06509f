// Another process on the user's messaging store, for the tests of changes
// made elsewhere:
//   write <account>             adds a folder and a message in it, prints their ids
//   watch                       prints "ready", then the first added folder's id and name
//   read <message>              prints the stored message's subject, status and first attachment name
//   add-many <account> <folder> <count>   adds count messages, one write each
//   change <message> subject|read|remove  writes the message: a new subject, its read flag, or its removal
//   open                        prints "opening", then opens the store
#include <qmailstore.h>

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    if (args == QStringList{QStringLiteral("open")}) {
        out << "opening" << Qt::endl;
        return QMailStore::instance()->initializationState() == QMailStore::Initialized ? 0 : 2;
    }
    QMailStore *store = QMailStore::instance();
    if (args.isEmpty() || store->initializationState() != QMailStore::Initialized)
        return 2;
    const QString command = args.at(0);

    if (command == QLatin1String("write") && args.size() == 2) {
        const QMailAccountId account(args.at(1).toULongLong());
        QMailFolder folder(QStringLiteral("peer-folder"), QMailFolderId(), account);
        if (!store->addFolder(&folder))
            return 3;
        QMailMessage message;
        message.setParentAccountId(account);
        message.setParentFolderId(folder.id());
        message.setSubject(QStringLiteral("from peer"));
        message.setServerUid(QStringLiteral("peer-1"));
        message.setStatus(QMailMessage::Read | QMailMessage::Incoming);
        if (!store->addMessage(&message))
            return 4;
        out << folder.id().toULongLong() << ' ' << message.id().toULongLong() << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("watch")) {
        QObject::connect(store, &QMailStore::foldersAdded, &app, [&](const QMailFolderIdList &ids) {
            out << "folder " << ids.first().toULongLong() << ' ' << QMailFolder(ids.first()).displayName() << Qt::endl;
            app.exit(0);
        });
        QTimer::singleShot(30000, &app, [&app] { app.exit(1); });
        out << "ready" << Qt::endl;
        return app.exec();
    }
    if (command == QLatin1String("read") && args.size() == 2) {
        const QMailMessage message(QMailMessageId(args.at(1).toULongLong()));
        if (!message.id().isValid())
            return 5;
        const QList<QMailMessagePart::Location> attachments = message.findAttachmentLocations();
        out << message.subject() << '\n'
            << QString::number(message.status(), 16) << '\n'
            << (attachments.isEmpty() ? QString() : message.partAt(attachments.first()).displayName()) << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("change") && args.size() == 3) {
        const QMailMessageId id(args.at(1).toULongLong());
        if (args.at(2) == QLatin1String("read"))
            return store->updateMessagesMetaData(QMailMessageKey::id(id), QMailMessage::Read, true) ? 0 : 7;
        if (args.at(2) == QLatin1String("remove"))
            return store->removeMessage(id) ? 0 : 7;
        QMailMessage message(id);
        message.setSubject(QStringLiteral("theirs"));
        return store->updateMessage(&message) ? 0 : 7;
    }
    if (command == QLatin1String("add-many") && args.size() == 4) {
        for (int i = 0; i < args.at(3).toInt(); ++i) {
            QMailMessage message;
            message.setParentAccountId(QMailAccountId(args.at(1).toULongLong()));
            message.setParentFolderId(QMailFolderId(args.at(2).toULongLong()));
            message.setSubject(QStringLiteral("peer %1").arg(i));
            if (!store->addMessage(&message))
                return 6;
        }
        return 0;
    }
    return 2;
}
