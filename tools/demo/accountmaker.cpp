/*
 * Stores a password with the single sign-on daemon, then writes an account that refers to it, then
 * a messaging account under the same id. create runs these steps in this order because each later
 * one needs a number from the one before: the identity's id goes into CredentialsId, the account's
 * id into the messaging account. The first step that fails ends the run with 0. chooseInbox uses
 * no state of the object and works on the mail store alone, once the account has its folders.
 */
#include "accountmaker.h"

#include <Accounts/Account>
#include <Accounts/Manager>
#include <Accounts/Service>
#include <QEventLoop>
#include <QScopedPointer>
#include <QTextStream>
#include <QTimer>
#include <SignOn/Identity>
#include <SignOn/IdentityInfo>
#include <qmailstore.h>

namespace {
const int kTimeout = 30000;

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}
} // namespace

AccountMaker::AccountMaker(const QUrl &server, const QString &userName, const QString &emailAddress)
    : mServer(server)
    , mUserName(userName)
    , mEmailAddress(emailAddress)
{
}

quint32 AccountMaker::create(const QString &password)
{
    const quint32 identity = storeIdentity(password);
    if (!identity)
        return 0;

    Accounts::Manager manager;
    Accounts::Account *account = manager.createAccount(QStringLiteral("tessarileas"));
    if (!account) {
        err() << "The accounts database knows no provider \"tessarileas\"" << Qt::endl;
        return 0;
    }
    for (const Accounts::Service &service : account->services()) {
        account->selectService(service);
        account->setEnabled(true);
    }
    // Selecting no service turns back to the account's own settings. Without this the values below
    // would be written for the last service of the loop.
    account->selectService();
    account->setEnabled(true);
    account->setDisplayName(mEmailAddress);
    const bool secure = mServer.scheme() == QLatin1String("https");
    account->setValue(QStringLiteral("connection/server_address"), mServer.host());
    // A port in the URL wins, otherwise the scheme decides: https without a port gives 443, http
    // gives 80, and http with port 8080 keeps 8080.
    account->setValue(QStringLiteral("connection/port"), mServer.port(secure ? 443 : 80));
    account->setValue(QStringLiteral("connection/secure_connection"), secure);
    account->setValue(QStringLiteral("connection/emailaddress"), mEmailAddress);
    account->setValue(QStringLiteral("CredentialsId"), identity);
    account->setValue(QStringLiteral("default_credentials_username"), mUserName);
    // The settings above are only pending until this write, and the id used further down exists
    // only after it.
    if (!account->syncAndBlock()) {
        err() << "Cannot write the account" << Qt::endl;
        return 0;
    }
    // The messaging account the platform's set-up makes beside it, of the same number.
    QMailAccount mailAccount;
    mailAccount.setId(QMailAccountId(account->id()));
    mailAccount.setName(mEmailAddress);
    mailAccount.setMessageType(QMailMessage::Email);
    if (!QMailStore::instance()->addAccount(&mailAccount)) {
        err() << "Cannot make the messaging account" << Qt::endl;
        return 0;
    }
    return account->id();
}

bool AccountMaker::chooseInbox(quint64 accountId)
{
    QMailStore *store = QMailStore::instance();
    QMailAccount mailAccount = store->account(QMailAccountId(accountId));
    const QMailFolderId inbox = mailAccount.standardFolder(QMailFolder::InboxFolder);
    if (!inbox.isValid()) {
        err() << "The account has no inbox yet" << Qt::endl;
        return false;
    }
    mailAccount.setFoldersToSync({inbox});
    return store->updateAccount(&mailAccount, nullptr);
}

// Makes a blocking call of an asynchronous one: a local event loop runs until the daemon answers
// or kTimeout milliseconds have passed. Only credentialsStored sets the id, so an error and a
// timeout both return 0.
quint32 AccountMaker::storeIdentity(const QString &password)
{
    SignOn::IdentityInfo info;
    info.setCaption(mEmailAddress);
    info.setUserName(mUserName);
    info.setSecret(password, true);
    info.setAccessControlList({QStringLiteral("*")});
    info.setMethod(QStringLiteral("password"), {QStringLiteral("password")});

    QScopedPointer<SignOn::Identity> identity(SignOn::Identity::newIdentity(info));
    quint32 stored = 0;
    QEventLoop loop;
    QObject::connect(identity.data(), &SignOn::Identity::credentialsStored, &loop, [&](quint32 id) {
        stored = id;
        loop.quit();
    });
    QObject::connect(identity.data(), &SignOn::Identity::error, &loop, [&](const SignOn::Error &error) {
        err() << "The single sign-on daemon keeps no password: " << error.message() << Qt::endl;
        loop.quit();
    });
    QTimer::singleShot(kTimeout, &loop, &QEventLoop::quit);
    identity->storeCredentials();
    // An id that came during storeCredentials has already called quit, which does nothing to a
    // loop not yet running; entering it then would wait for the timeout.
    if (!stored)
        loop.exec();
    return stored;
}
