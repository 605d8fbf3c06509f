#ifndef DBUSARGUMENTTEXTS_H
#define DBUSARGUMENTTEXTS_H

#include "exchangeactivesync.h"

#include <QDBusArgument>
#include <QStringList>
#include <QVariant>

#include <initializer_list>

// The arguments of D-Bus calls and signals as comparable text, for tables of
// expected arguments; header only, for the tests of the common library too.
namespace DBusArgumentTexts {

inline QStringList texts(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *text : list)
        result << QString::fromUtf8(text);
    return result;
}

// Lists in brackets, a FailedPolicyMap as {policy=type:value;...}; an "at"
// still in its D-Bus form is read first. The D-Bus signature is checked apart.
inline QString argumentText(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("at"))
            return argumentText(QVariant::fromValue(qdbus_cast<QList<qulonglong>>(argument)));
        return QStringLiteral("unread ") + argument.currentSignature();
    }
    if (value.userType() == qMetaTypeId<QList<qulonglong>>()) {
        QStringList ids;
        for (qulonglong id : value.value<QList<qulonglong>>())
            ids << QString::number(id);
        return QLatin1Char('[') + ids.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    if (value.userType() == QMetaType::QStringList)
        return QLatin1Char('[') + value.toStringList().join(QLatin1Char(',')) + QLatin1Char(']');
    if (value.userType() == qMetaTypeId<ExchangeActiveSync::FailedPolicyMap>()) {
        QStringList entries;
        const ExchangeActiveSync::FailedPolicyMap map = value.value<ExchangeActiveSync::FailedPolicyMap>();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            entries << QString::number(it.key()) + QLatin1Char('=') + QLatin1String(it.value().typeName())
                           + QLatin1Char(':') + argumentText(it.value());
        return QLatin1Char('{') + entries.join(QLatin1Char(';')) + QLatin1Char('}');
    }
    return value.toString();
}

} // namespace DBusArgumentTexts

#endif // DBUSARGUMENTTEXTS_H
