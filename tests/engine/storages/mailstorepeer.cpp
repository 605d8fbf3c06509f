// Another process of the platform over the same messaging store, as the mail
// application is: "add-folder ACCOUNT PARENT NAME" adds a folder and prints
// its id; "subject ACCOUNT SERVERUID" prints the stored message's subject;
// "read ACCOUNT SERVERUID 0|1" marks the message unread or read.
#include <qmailstore.h>

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    QMailStore *store = QMailStore::instance();
    if (args.size() == 4 && args.at(0) == QLatin1String("add-folder")) {
        QMailFolder folder(args.at(3), QMailFolderId(args.at(2).toULongLong()),
                           QMailAccountId(args.at(1).toULongLong()));
        if (!store->addFolder(&folder))
            return 1;
        out << folder.id().toULongLong() << '\n';
        return 0;
    }
    if (args.size() == 3 && args.at(0) == QLatin1String("subject")) {
        const QMailMessage message = store->message(args.at(2), QMailAccountId(args.at(1).toULongLong()));
        if (!message.id().isValid())
            return 1;
        out << message.subject() << '\n';
        return 0;
    }
    if (args.size() == 4 && args.at(0) == QLatin1String("read")) {
        const QMailMessageKey mail = QMailMessageKey::parentAccountId(QMailAccountId(args.at(1).toULongLong()))
                & QMailMessageKey::serverUid(args.at(2));
        if (store->countMessages(mail) != 1)
            return 1;
        return store->updateMessagesMetaData(mail, QMailMessage::Read, args.at(3) == QLatin1String("1")) ? 0 : 1;
    }
    return 2;
}
