#include "dbusinterfaceadapter.h"
#include "dbuspeerinterfaceadapter.h"

#include <QMetaClassInfo>
#include <QMetaMethod>
#include <QTest>
#include <QXmlStreamReader>

Q_DECLARE_METATYPE(const QMetaObject *)

// The interface descriptions are written by hand beside the adaptors' slots
// and signals; clients build their calls from them, so a method missing there
// or a broken description is a method nobody can call.
class tst_DBusInterfaceAdapter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void descriptionMatchesTheAdaptor_data()
    {
        QTest::addColumn<const QMetaObject *>("adaptor");
        QTest::newRow("service") << &DBusInterfaceAdapter::staticMetaObject;
        QTest::newRow("peer") << &DBusPeerInterfaceAdapter::staticMetaObject;
    }

    void descriptionMatchesTheAdaptor()
    {
        QFETCH(const QMetaObject *, adaptor);
        const int info = adaptor->indexOfClassInfo("D-Bus Introspection");
        QVERIFY(info >= 0);
        QXmlStreamReader xml(QStringLiteral("<node>%1</node>")
                                     .arg(QString::fromUtf8(adaptor->classInfo(info).value())));
        // Members as "name/number of arguments": a method may have two forms.
        QStringList described;
        QString member;
        int arguments = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            const bool isMember = xml.name() == QLatin1String("method") || xml.name() == QLatin1String("signal");
            if (xml.isStartElement() && isMember) {
                member = xml.attributes().value(QLatin1String("name")).toString();
                arguments = 0;
            } else if (xml.isStartElement() && xml.name() == QLatin1String("arg")) {
                ++arguments;
            } else if (xml.isEndElement() && isMember) {
                described.append(QStringLiteral("%1/%2").arg(member).arg(arguments));
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString() + QStringLiteral(" at line %1").arg(xml.lineNumber())));

        QStringList declared;
        for (int i = adaptor->methodOffset(); i < adaptor->methodCount(); ++i) {
            const QMetaMethod method = adaptor->method(i);
            if (method.access() != QMetaMethod::Public
                || (method.methodType() != QMetaMethod::Slot && method.methodType() != QMetaMethod::Signal)) {
                continue;
            }
            const bool returns = method.returnType() != QMetaType::Void;
            declared.append(QStringLiteral("%1/%2").arg(QString::fromLatin1(method.name()))
                                    .arg(method.parameterCount() + (returns ? 1 : 0)));
        }
        described.sort();
        declared.sort();
        QCOMPARE(described, declared);
    }
};

QTEST_GUILESS_MAIN(tst_DBusInterfaceAdapter)
#include "tst_dbusinterfaceadapter.moc"
