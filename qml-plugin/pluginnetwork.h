#ifndef PLUGINNETWORK_H
#define PLUGINNETWORK_H

#include <QByteArray>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// What the plug-in's network types share.
namespace PluginNetwork {

// Every request of the plug-in ends after this long, as a time-out.
const int RequestTimeout = 30000;

// A network access manager owned by owner: made by the QML engine's factory
// when the engine of owner has one (the platform's proxy settings), a plain
// one otherwise.
QNetworkAccessManager *createManager(QObject *owner);

// An interval of the plug-in scaled by EAS_TIME_SCALE (read at each call;
// 1 when unset), so that tests wait milliseconds for what takes seconds.
int scaled(int milliseconds);

// Whether the error says the network, not the server, failed: no such
// host, a time-out, a lost session or a proxy error.
bool isNetworkLevelError(int code);

// Forgets the reply: its signals reach receiver no more, and it goes when
// control returns to the event loop; with abort its connection is cut too.
void dropReply(QNetworkReply *&reply, QObject *receiver, bool abort = false);

// "Basic " and the Base64 of login:password in UTF-8.
QByteArray basicAuthorization(const QString &login, const QString &password);

} // namespace PluginNetwork

#endif // PLUGINNETWORK_H
