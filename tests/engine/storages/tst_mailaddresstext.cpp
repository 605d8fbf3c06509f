/*
 * Feeds address header texts to MailAddressText and holds the outcome against QMailAddress. A data
 * row says whether readPlain must accept the text and, if so, which names and addresses it gives.
 * For accepted and declined texts alike, list() and single() must agree with QMailAddress, so that
 * a caller cannot tell which way a text was read.
 */
#include "mailaddresstext.h"

#include <QTest>

namespace {

QStringList shown(const QList<QMailAddress> &addresses)
{
    QStringList texts;
    for (const QMailAddress &address : addresses)
        texts.append(address.name() + QStringLiteral(" | ") + address.address());
    return texts;
}

} // namespace

// The plain reading must give what the full header parser gives, and leave
// every text it cannot read exactly to that parser.
class MailAddressTextTest : public QObject
{
    Q_OBJECT

private slots:
    void readsAsTheHeaderParser_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<QStringList>("expected");

        const QString bob = QStringLiteral("bob@example.test");
        QTest::newRow("bare address") << bob << true << QStringList{QStringLiteral(" | bob@example.test")};
        QTest::newRow("angle only") << QStringLiteral("<bob@example.test>") << true
                                    << QStringList{QStringLiteral(" | bob@example.test")};
        QTest::newRow("quoted name (server's own form)")
                << QStringLiteral("\"carol\" <carol@example.test>") << true
                << QStringList{QStringLiteral("carol | carol@example.test")};
        QTest::newRow("quoted address as name") << QStringLiteral("\"bob@example.test\" <bob@example.test>") << true
                                                << QStringList{QStringLiteral("bob@example.test | bob@example.test")};
        QTest::newRow("unquoted words") << QStringLiteral("Bob Berg <bob@example.test>") << true
                                        << QStringList{QStringLiteral("Bob Berg | bob@example.test")};
        // The comma inside the quotes does not split, the other two do, and the blanks around a
        // piece are dropped: three addresses, not four.
        QTest::newRow("list with comma in quoted name")
                << QStringLiteral("\"Doe, John\" <john@example.test>,  dave@example.test , <e.f@sub.example.test>")
                << true
                << QStringList{QStringLiteral("Doe, John | john@example.test"), QStringLiteral(" | dave@example.test"),
                               QStringLiteral(" | e.f@sub.example.test")};
        QTest::newRow("non-ASCII quoted name") << QStringLiteral("\"Jürgen Müller\" <juergen@example.test>") << true
                                               << QStringList{QStringLiteral("Jürgen Müller | juergen@example.test")};
        // The blanks at the ends of the quoted name go, the two between the words stay.
        QTest::newRow("spaces and case kept") << QStringLiteral("\" Bob  Berg \" <Bob.Berg@Example.TEST>") << true
                                              << QStringList{QStringLiteral("Bob  Berg | Bob.Berg@Example.TEST")};
        // Empty text counts as read: true with an empty list, not a case for the parser.
        QTest::newRow("empty") << QString() << true << QStringList();

        // Left to the header parser, whatever it makes of them.
        const char *const others[] = {
            "Jürgen Müller <juergen@example.test>",               // unquoted non-ASCII name
            "Doe, John <john@example.test>",                      // unquoted comma in the name
            "\"=?UTF-8?B?RnJhbsOnb2lz?=\" <francois@example.test>", // encoded word
            "\"Bob \\\"B\\\" Berg\" <bob@example.test>",          // escaped quotes
            "bob@example.test (Bob Berg)",                        // comment
            "team: bob@example.test, carol@example.test;",        // group
            "bob@example.test,,carol@example.test",               // empty piece
            "bob@example.test; carol@example.test",               // wrong separator
            "bob",                                                // not an address
            "\"Bob <bob@example.test>",                           // unclosed quote
        };
        // The text doubles as the row's name. The expected list stays empty because the test looks
        // at it for plain rows alone.
        for (const char *other : others)
            QTest::newRow(other) << QString::fromUtf8(other) << false << QStringList();
    }

    void readsAsTheHeaderParser()
    {
        QFETCH(QString, text);
        QFETCH(bool, plain);
        QFETCH(QStringList, expected);

        QList<QMailAddress> read;
        QCOMPARE(MailAddressText::readPlain(text, &read), plain);
        const QStringList full = shown(QMailAddress::fromStringList(text));
        QCOMPARE(shown(MailAddressText::list(text)), full);
        // The parser's own result is checked too, so a wrong expectation in a row cannot hide
        // behind a reading that shares the mistake.
        if (plain) {
            QCOMPARE(full, expected);
            QCOMPARE(shown(read), expected);
        }

        // The measure here is the constructor given the whole text, also for rows that hold
        // several addresses.
        const QMailAddress single = MailAddressText::single(text);
        const QMailAddress whole(text);
        QCOMPARE(single.name(), whole.name());
        QCOMPARE(single.address(), whole.address());
    }
};

QTEST_GUILESS_MAIN(MailAddressTextTest)
#include "tst_mailaddresstext.moc"
