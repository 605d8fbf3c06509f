/*
 * Checks key lookups against a small ini file the test writes itself. The file is written and its
 * path put into the environment once, before the table of lookups runs. A lookup reports success
 * as 0 and hands out a string that the caller owns.
 */
#include "tessarilkeyprovider.h"

#include <QtTest>

#include <cstdlib>

class tst_TessarilKeyProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void looksUpKeys_data();
    void looksUpKeys();

private:
    // A member, so that the key file lasts until the last row ran; it is removed with the test
    // object.
    QTemporaryDir mDirectory;
};

void tst_TessarilKeyProvider::initTestCase()
{
    QVERIFY(mDirectory.isValid());
    const QString path = mDirectory.filePath(QStringLiteral("keys.conf"));
    QSettings keys(path, QSettings::IniFormat);
    keys.setValue(QStringLiteral("tessarileas/client_id"), QStringLiteral("id-ä1"));
    keys.setValue(QStringLiteral("tessarileas/mail/client_id"), QStringLiteral("mail-id"));
    // Puts the values on disk before the path is announced to the code that reads them.
    keys.sync();
    qputenv("TESSARIL_KEYS_FILE", QFile::encodeName(path));
}

void tst_TessarilKeyProvider::looksUpKeys_data()
{
    QTest::addColumn<QByteArray>("provider");
    QTest::addColumn<QByteArray>("service");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("value");

    QTest::newRow("provider-key") << QByteArray("tessarileas") << QByteArray("") << QByteArray("client_id")
                                  << true << QStringLiteral("id-ä1");
    // The same key name as in the row above, with another value: the result shows which group was
    // read.
    QTest::newRow("service-key") << QByteArray("tessarileas") << QByteArray("mail") << QByteArray("client_id")
                                 << true << QStringLiteral("mail-id");
    QTest::newRow("unknown-key") << QByteArray("tessarileas") << QByteArray("") << QByteArray("client_secret")
                                 << false << QString();
    QTest::newRow("unknown-provider") << QByteArray("other") << QByteArray("") << QByteArray("client_id")
                                      << false << QString();
}

void tst_TessarilKeyProvider::looksUpKeys()
{
    QFETCH(QByteArray, provider);
    QFETCH(QByteArray, service);
    QFETCH(QByteArray, key);
    QFETCH(bool, found);
    QFETCH(QString, value);

    char *text = nullptr;
    const int result = TessarilKeyProvider_storedKey(provider.constData(), service.constData(), key.constData(), &text);
    QCOMPARE(result == 0, found);
    // A failed lookup must leave the pointer null, so a caller has nothing to free.
    QCOMPARE(text != nullptr, found);
    if (text) {
        QCOMPARE(QString::fromUtf8(text), value);
        // The string is released with free, so the provider must allocate it with malloc or a
        // relative, not with new.
        std::free(text);
    }
}

QTEST_GUILESS_MAIN(tst_TessarilKeyProvider)
#include "tst_tessarilkeyprovider.moc"
