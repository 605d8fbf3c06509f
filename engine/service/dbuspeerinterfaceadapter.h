/*
 * Describes one D-Bus signal twice, as introspection XML for clients and as a Qt signal for the
 * code, so a change to either must be made in both. The annotation ties an argument to its C++
 * type by an index counted from 0: Out3 is the fourth argument, item.
 */
#ifndef DBUSPEERINTERFACEADAPTER_H
#define DBUSPEERINTERFACEADAPTER_H

#include "galitem.h"

#include <QDBusAbstractAdaptor>

// The peer-to-peer interface: address-list entries, one signal each, on every
// connection to the daemon's peer socket.
class DBusPeerInterfaceAdapter : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "diz.ovirevarir.izovoradep2p")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"diz.ovirevarir.izovoradep2p\">\n"
"    <signal name=\"galItemReceived\">\n"
"      <arg direction=\"out\" type=\"t\" name=\"accountId\"/>\n"
"      <arg direction=\"out\" type=\"t\" name=\"requestId\"/>\n"
"      <arg direction=\"out\" type=\"t\" name=\"matchingId\"/>\n"
"      <arg direction=\"out\" type=\"(sssssssssss)\" name=\"item\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out3\" value=\"GalItem\"/>\n"
"    </signal>\n"
"  </interface>\n"
        "")
public:
    explicit DBusPeerInterfaceAdapter(QObject *parent);

signals:
    // QtDBus can marshal GalItem only once the type is registered with its metatype system.
    void galItemReceived(qulonglong accountId, qulonglong requestId, qulonglong matchingId, const GalItem &item);
};

#endif // DBUSPEERINTERFACEADAPTER_H
