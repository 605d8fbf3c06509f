/*
 * Builds the names and ids by which the device presents itself, from Qt's device information and
 * the platform's own. Both sources are created at first use and then shared. The device id and the
 * PRODID are kept once built, while the other values are asked for at each call; only the device
 * id can be built anew.
 */
#include "deviceinformation.h"

#include "debugtools.h"

#include <QDeviceInfo>
#include <QLocale>
#include <QRegularExpression>
#include <ulvodeviceinfo.h>

namespace {

const char kEngineVersion[] = "0.5.18.3";
// The protocol's longest device id; servers refuse longer ones.
const int kMaxDeviceIdLength = 32;

QDeviceInfo &systemInfo()
{
    static QDeviceInfo info;
    return info;
}

UlvoDeviceInfo &platformInfo()
{
    static UlvoDeviceInfo info{QString()};
    return info;
}

// Returned by reference, so that refreshDeviceId() can replace the kept id.
QString &deviceIdCache()
{
    static QString id;
    return id;
}

} // namespace

QString DeviceInformation::model()
{
    // This is the product name; the value QDeviceInfo calls model is returned by friendlyName().
    return systemInfo().productName();
}

QString DeviceInformation::deviceModel()
{
    return platformInfo().deviceModel();
}

QString DeviceInformation::imei()
{
    return platformInfo().deviceUid();
}

QString DeviceInformation::friendlyName()
{
    return systemInfo().model();
}

QString DeviceInformation::os()
{
    // One arg() call with all three values replaces in a single pass, so a percent sign inside a
    // value is not taken for a placeholder.
    return QStringLiteral("%1 v%2 Fw%3").arg(systemInfo().operatingSystemName(),
                                             systemInfo().version(QDeviceInfo::Os),
                                             systemInfo().version(QDeviceInfo::Firmware));
}

QString DeviceInformation::osLanguage()
{
    // Gives the language's English name, such as "German", not its code.
    return QLocale::languageToString(QLocale::system().language());
}

QString DeviceInformation::userAgent()
{
    return QStringLiteral("VodaziraZE/2.0-EAS-%1").arg(QLatin1String(kEngineVersion));
}

void DeviceInformation::refreshDeviceId()
{
    QString prefix = deviceModel();
    if (prefix.isEmpty()) {
        qCInfo(eas) << "device model is empty, using hardcoded device ID prefix instead";
        prefix = QStringLiteral("KQ");
    }
    static const QRegularExpression notAlphanumeric(QStringLiteral("[^a-zA-Z0-9]"));
    // Done before the cut below, so that dropped characters take up no room; the unique id is not
    // filtered.
    prefix.remove(notAlphanumeric);

    // The unique id ends the id and the model fills what room is left; a unique
    // id too long by itself is cut, as the server refuses longer ids.
    const QString uid = imei();
    // A unique id of 15 characters leaves 17 for the model. With one of 40, qMax() gives 0, the
    // prefix vanishes and left() keeps the first 32 characters of the unique id.
    prefix.truncate(qMax(0, kMaxDeviceIdLength - uid.size()));
    deviceIdCache() = QString(prefix + uid).left(kMaxDeviceIdLength);
}

QString DeviceInformation::deviceId()
{
    // An empty cache means that no id has been computed yet.
    if (deviceIdCache().isEmpty())
        refreshDeviceId();
    return deviceIdCache();
}

QString DeviceInformation::prodId()
{
    static QString prodId;
    // Built and logged once; the fixed parts keep it from being empty, so later calls return the
    // same text.
    if (prodId.isEmpty()) {
        prodId = QStringLiteral("-//%1 %2//EAS Calendar %3//EN")
                .arg(systemInfo().operatingSystemName(), systemInfo().model(),
                     QLatin1String(kEngineVersion));
        qCInfo(eas) << "Updated prodId:" << prodId;
    }
    return prodId;
}
