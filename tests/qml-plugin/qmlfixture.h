#ifndef QMLFIXTURE_H
#define QMLFIXTURE_H

#include <QNetworkProxy>
#include <QQmlEngine>
#include <QVariant>

#include <memory>

class QQmlNetworkAccessManagerFactory;

// A QML engine that imports the plug-in from the build tree, as the settings
// screens would, and makes and drives its types from QML:
//
//   QmlFixture qml;
//   QObject *discovery = qml.create(QStringLiteral("AutoDiscovery { userName: \"jo\" }"));
//   qml.evaluate(discovery, QStringLiteral("startAutoDiscovery('jo@example.test', 's3cret')"));
class QmlFixture
{
public:
    QmlFixture();
    ~QmlFixture();

    QQmlEngine &engine();
    // Every network access manager the engine's types make goes through
    // this proxy.
    void setNetworkProxy(const QNetworkProxy &proxy);
    // An object of the module made from this QML (a type and its bindings),
    // owned by the fixture; null, with the errors logged, when it fails.
    QObject *create(const QString &qml);
    // A JavaScript expression evaluated with the object's members in scope.
    QVariant evaluate(QObject *object, const QString &expression);

    // What a type's run ended with: Done, the int argument of its failure
    // signal, or NoEnd or TwoEnds when it did not end exactly once.
    enum End { Done = -1, NoEnd = -100, TwoEnds = -200 };
    // Evaluates the script (none when empty) and waits for one emission of
    // either signal (SIGNAL() texts), and for no second once what is
    // pending has run.
    int waitForEnd(QObject *object, const char *doneSignal, const char *failedSignal,
                   const QString &script = QString(), int timeout = 20000);

private:
    QNetworkProxy mProxy;
    // Outlives the engine, which does not own it.
    std::unique_ptr<QQmlNetworkAccessManagerFactory> mFactory;
    QQmlEngine mEngine;
};

#endif // QMLFIXTURE_H
