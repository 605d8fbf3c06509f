/*
 * Registers the QML types under the given URI and gives the application two translators, one
 * English and one for the user's locale. Both are children of the engine, so they are deleted with
 * it, and AppTranslator then takes each out of the application.
 */
#include "activesyncplugin.h"

#include "apptranslator.h"
#include "autodiscovery.h"
#include "certificatehelper.h"
#include "checkcredentials.h"
#include "checkexistence.h"
#include "checkprovision.h"
#include "galsearchmodel.h"
#include "oofsettings.h"

#include <QCoreApplication>
#include <QLocale>
#include <QQmlEngine>

namespace {
const QString kTranslationsDir = QStringLiteral("/usr/share/translations");
}

void ActiveSyncPlugin::registerTypes(const char *uri)
{
    qmlRegisterType<AutoDiscovery>(uri, 1, 0, "AutoDiscovery");
    qmlRegisterType<CheckCredentials>(uri, 1, 0, "CheckCredentials");
    qmlRegisterType<CheckProvision>(uri, 1, 0, "CheckProvision");
    qmlRegisterType<CheckExistence>(uri, 1, 0, "CheckExistence");
    qmlRegisterType<GALSearchModel>(uri, 1, 0, "GalSearchModel");
    qmlRegisterType<OofSettings>(uri, 1, 0, "OofSettings");
    qmlRegisterType<CertificateHelper>(uri, 1, 0, "CertificateHelper");
}

void ActiveSyncPlugin::initializeEngine(QQmlEngine *engine, const char *uri)
{
    Q_UNUSED(uri)
    auto *english = new AppTranslator(engine);
    QCoreApplication::installTranslator(english);
    // Installed last, so searched first: English answers only what it lacks.
    auto *local = new AppTranslator(engine);
    QCoreApplication::installTranslator(local);
    english->load(QStringLiteral("settings-accounts-activesync_eng_en"), kTranslationsDir);
    // For a German locale this looks for names such as settings-accounts-activesync-de. When no
    // file matches, the translator stays empty and the English one answers.
    local->load(QLocale(), QStringLiteral("settings-accounts-activesync"), QStringLiteral("-"), kTranslationsDir);
}
