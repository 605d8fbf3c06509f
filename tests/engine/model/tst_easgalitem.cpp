/*
 * Checks that an address book entry starts empty, survives copying and is emptied by clear(). The
 * table holds the texts of the base type GalItem, while the picture data and status are handled
 * separately on EasGalItem. The copy and clear tests both start from the same filled entry.
 */
#include "easgalitem.h"

#include "valuechecks.h"

#include <QtTest>

namespace {

const TextField<GalItem> kTexts[] = {
    {"displayName", &GalItem::displayName, &GalItem::setDisplayName},
    {"phone", &GalItem::phone, &GalItem::setPhone},
    {"office", &GalItem::office, &GalItem::setOffice},
    {"title", &GalItem::title, &GalItem::setTitle},
    {"company", &GalItem::company, &GalItem::setCompany},
    {"alias", &GalItem::alias, &GalItem::setAlias},
    {"firstName", &GalItem::firstName, &GalItem::setFirstName},
    {"lastName", &GalItem::lastName, &GalItem::setLastName},
    {"homePhone", &GalItem::homePhone, &GalItem::setHomePhone},
    {"mobilePhone", &GalItem::mobilePhone, &GalItem::setMobilePhone},
    {"emailAddress", &GalItem::emailAddress, &GalItem::setEmailAddress},
};

// Stores each text's own name as its value. Two members swapped by a copy would then show up,
// which a shared value would hide.
EasGalItem filledEntry()
{
    EasGalItem entry;
    for (const TextField<GalItem> &text : kTexts)
        (entry.*text.set)(QString::fromLatin1(text.name));
    // The length of 4 keeps the final zero byte, which would otherwise end the data after three
    // bytes.
    entry.setPictureData(QByteArray("\xff\xd8\xff\x00", 4));
    entry.setPictureStatus(173);
    return entry;
}

} // namespace

class tst_EasGalItem : public QObject
{
    Q_OBJECT

private slots:
    void newEntryIsEmpty();
    void copyCarriesEveryMember();
    void clearEmptiesEveryMember();
};

void tst_EasGalItem::newEntryIsEmpty()
{
    const EasGalItem entry;
    for (const TextField<GalItem> &text : kTexts)
        QVERIFY2((entry.*text.get)().isEmpty(), text.name);
    QVERIFY(entry.pictureData().isEmpty());
    QCOMPARE(entry.pictureStatus(), 0);
}

void tst_EasGalItem::copyCarriesEveryMember()
{
    const EasGalItem source = filledEntry();
    const EasGalItem copy(source);
    for (const TextField<GalItem> &text : kTexts)
        QCOMPARE((copy.*text.get)(), QString::fromLatin1(text.name));
    QCOMPARE(copy.pictureData(), QByteArray("\xff\xd8\xff\x00", 4));
    QCOMPARE(copy.pictureStatus(), 173);

    const QList<EasGalItem> results{source};
    QCOMPARE(results.first().pictureStatus(), 173);
    // What D-Bus clients receive: the entry without its picture status.
    const GalItem plain = results.first();
    QCOMPARE(plain.emailAddress(), QStringLiteral("emailAddress"));
}

void tst_EasGalItem::clearEmptiesEveryMember()
{
    EasGalItem entry = filledEntry();
    entry.clear();
    // The template argument is spelled out because the entry is an EasGalItem and the table is
    // made for GalItem, so deduction would find two different types.
    verifyTextsNull<GalItem>(entry, kTexts);
    QVERIFY(entry.pictureData().isEmpty());
    QCOMPARE(entry.pictureStatus(), 0);
}

QTEST_GUILESS_MAIN(tst_EasGalItem)
#include "tst_easgalitem.moc"
