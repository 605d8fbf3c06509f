/*
 * Looks up one text in an INI file and hands the caller a malloc'ed copy of it.
 */
#include "tessarilkeyprovider.h"

#include <QSettings>

#include <cstdlib>
#include <cstring>

int TessarilKeyProvider_storedKey(const char *provider, const char *service, const char *key,
                                  char **value)
{
    if (!provider || !*provider || !key || !*key || !value)
        return -1;
    *value = nullptr;

    const QString path = qEnvironmentVariableIsSet("TESSARIL_KEYS_FILE")
            ? qEnvironmentVariable("TESSARIL_KEYS_FILE")
            : QStringLiteral(TESSARIL_KEYS_DEFAULT_FILE);
    QSettings keys(path, QSettings::IniFormat);
    keys.beginGroup(QString::fromUtf8(provider));
    QString name = QString::fromUtf8(key);
    // Service "s" and key "k" give the entry s/k; a null or empty service gives just k.
    if (service && *service)
        name = QString::fromUtf8(service) + QLatin1Char('/') + name;
    if (!keys.contains(name))
        return -2;

    const QByteArray text = keys.value(name).toString().toUtf8();
    *value = static_cast<char *>(std::malloc(size_t(text.size()) + 1));
    if (!*value)
        return -3;
    // QByteArray ends its data with a NUL, and the extra byte copies it along.
    std::memcpy(*value, text.constData(), size_t(text.size()) + 1);
    return 0;
}
