/*
 * Hosts a QML engine for tests: it builds objects from QML text, runs scripts on them and turns
 * their end signals into one int. The engine gets its network access managers from a factory that
 * reads the fixture's current proxy.
 */
#include "qmlfixture.h"

#include <QNetworkAccessManager>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlNetworkAccessManagerFactory>
#include <QSignalSpy>
#include <QTest>

namespace {
class ProxyFactory : public QQmlNetworkAccessManagerFactory
{
public:
    explicit ProxyFactory(const QNetworkProxy *proxy)
        : mProxy(proxy)
    {
    }
    QNetworkAccessManager *create(QObject *parent) override
    {
        auto *manager = new QNetworkAccessManager(parent);
        // The manager takes its own copy, so a later setNetworkProxy() reaches only managers
        // created after it.
        manager->setProxy(*mProxy);
        return manager;
    }

private:
    const QNetworkProxy *mProxy;
};
} // namespace

QmlFixture::QmlFixture()
    : mProxy(QNetworkProxy::NoProxy)
    , mFactory(new ProxyFactory(&mProxy))
{
    mEngine.addImportPath(QStringLiteral(EAS_QML_IMPORT_DIR));
    mEngine.setNetworkAccessManagerFactory(mFactory.get());
}

QmlFixture::~QmlFixture() = default;

QQmlEngine &QmlFixture::engine()
{
    return mEngine;
}

void QmlFixture::setNetworkProxy(const QNetworkProxy &proxy)
{
    mProxy = proxy;
}

QObject *QmlFixture::create(const QString &qml)
{
    QQmlComponent component(&mEngine);
    component.setData("import com.vorka.tessarileas 1.0\n" + qml.toUtf8(), QUrl());
    QObject *object = component.create();
    if (!object) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    object->setParent(&mEngine);
    return object;
}

QVariant QmlFixture::evaluate(QObject *object, const QString &expression)
{
    QQmlExpression script(mEngine.rootContext(), object, expression);
    const QVariant result = script.evaluate();
    if (script.hasError())
        qWarning().noquote() << script.error().toString();
    return result;
}

int QmlFixture::waitForEnd(QObject *object, const char *doneSignal, const char *failedSignal, const QString &script,
                           int timeout)
{
    // Both spies must exist before the script runs, or a signal emitted during evaluate() would be
    // missed.
    QSignalSpy done(object, doneSignal);
    QSignalSpy failed(object, failedSignal);
    if (!script.isEmpty())
        evaluate(object, script);
    if (!QTest::qWaitFor([&] { return done.count() + failed.count() > 0; }, timeout))
        return NoEnd;
    QTest::qWait(50);
    // One done and one failed signal add up to 2, which gives TwoEnds.
    if (done.count() + failed.count() != 1)
        return TwoEnds;
    return done.isEmpty() ? failed.first().first().toInt() : Done;
}
