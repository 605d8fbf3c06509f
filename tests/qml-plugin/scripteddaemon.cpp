#include "scripteddaemon.h"

#include "exchangeactivesync.h"

#include <QDBusMetaType>
#include <QDBusServer>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

namespace {
const qulonglong kAccount = 7;

class PeerSide : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "diz.ovirevarir.izovoradep2p")
public:
    using QObject::QObject;
signals:
    void galItemReceived(qulonglong accountId, qulonglong requestId, qulonglong matchingId, const GalItem &item);
};

// Counts a D-Bus signal as the test's process hears it.
class Ear : public QObject
{
    Q_OBJECT
public:
    int heard = 0;
public slots:
    void hear() { ++heard; }
};

bool sendAndHear(QDBusConnection connection, const QString &interface, const QString &name,
                 const std::function<void()> &send)
{
    Ear ear;
    if (!connection.connect(QString(), QStringLiteral("/"), interface, name, &ear, SLOT(hear())))
        return false;
    send();
    const bool heard = QTest::qWaitFor([&] { return ear.heard > 0; }, 10000);
    // The model's slot runs in the same round of dispatch.
    QCoreApplication::processEvents();
    connection.disconnect(QString(), QStringLiteral("/"), interface, name, &ear, SLOT(hear()));
    return heard;
}
} // namespace

ScriptedDaemon::ScriptedDaemon()
    : mConnection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("scripted-daemon")))
{
    qDBusRegisterMetaType<QList<qulonglong>>();
    qRegisterMetaType<GalItem>("GalItem");
    qDBusRegisterMetaType<GalItem>();
    const QString address = ExchangeActiveSync::EAS_DBUS_PEER_ADDRESS;
    QDir().mkpath(QFileInfo(address.mid(10)).absolutePath());
    QFile::remove(address.mid(10));
    mServer = new QDBusServer(address, this);
    mPeerObject = new PeerSide(this);
    connect(mServer, &QDBusServer::newConnection, this, [this](const QDBusConnection &connection) {
        QDBusConnection(connection).registerObject(QStringLiteral("/"), mPeerObject, QDBusConnection::ExportAllSignals);
    });
    mValid = mServer->isConnected()
            && mConnection.registerObject(QStringLiteral("/"), this,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
            && mConnection.registerService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME);
}

ScriptedDaemon::~ScriptedDaemon()
{
    mConnection.unregisterService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME);
    QDBusConnection::disconnectFromBus(QStringLiteral("scripted-daemon"));
}

bool ScriptedDaemon::isValid() const
{
    return mValid;
}

QList<ScriptedDaemon::Search> ScriptedDaemon::searches() const
{
    return mSearches;
}

bool ScriptedDaemon::waitForSearches(int count)
{
    return QTest::qWaitFor([&] { return mSearches.size() >= count; }, 10000);
}

void ScriptedDaemon::failNextSearch()
{
    mFailNext = true;
}

qulonglong ScriptedDaemon::searchGAL(qulonglong accountId, const QString &queryString, int rangeMin, int rangeMax,
                                     bool rebuildResults, bool deepTraversal)
{
    Q_UNUSED(accountId)
    Q_UNUSED(deepTraversal)
    if (mFailNext) {
        mFailNext = false;
        sendErrorReply(QDBusError::Failed, QStringLiteral("scripted failure"));
        return 0;
    }
    mSearches.append({queryString, rangeMin, rangeMax, rebuildResults, ++mLastId});
    emit searchArrived();
    return mLastId;
}

bool ScriptedDaemon::finishSearch(qulonglong requestId, int status, int total, const QList<qulonglong> &ids)
{
    return sendAndHear(QDBusConnection::sessionBus(), QStringLiteral("diz.ovirevarir.izovorade"),
                       QStringLiteral("searchGALFinished"),
                       [&] { emit searchGALFinished(kAccount, requestId, status, total, ids); });
}

bool ScriptedDaemon::sendEntry(qulonglong requestId, qulonglong matchingId, const QString &name)
{
    GalItem item;
    item.setDisplayName(name);
    item.setEmailAddress(name.toLower() + QStringLiteral("@example.test"));
    return sendAndHear(QDBusConnection(QStringLiteral("peer_bus")), QStringLiteral("diz.ovirevarir.izovoradep2p"),
                       QStringLiteral("galItemReceived"), [&] {
                           emit static_cast<PeerSide *>(mPeerObject)->galItemReceived(kAccount, requestId,
                                                                                     matchingId, item);
                       });
}

#include "scripteddaemon.moc"
