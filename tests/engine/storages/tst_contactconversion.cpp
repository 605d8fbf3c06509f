#include "contactsfixture.h"
#include "contactstorageimpl.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "logcapture.h"
#include "qcontactstatusflags.h"

#include <QBuffer>
#include <QContactAddress>
#include <QContactAnniversary>
#include <QContactAvatar>
#include <QContactBirthday>
#include <QContactEmailAddress>
#include <QContactName>
#include <QContactOnlineAccount>
#include <QContactOrganization>
#include <QContactGuid>
#include <QContactManager>
#include <QContactPhoneNumber>
#include <QContactSyncTarget>
#include <QDir>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <malloc.h>
#include <sys/stat.h>

QTCONTACTS_USE_NAMESPACE

namespace {

using PhoneField = QString (EasContactsItem::*)() const;

QList<PhoneField> phoneFields()
{
    return {&EasContactsItem::homePhoneNumber,    &EasContactsItem::home2PhoneNumber,
            &EasContactsItem::businessPhoneNumber, &EasContactsItem::business2PhoneNumber,
            &EasContactsItem::mobilePhoneNumber,  &EasContactsItem::homeFaxNumber,
            &EasContactsItem::businessFaxNumber,  &EasContactsItem::pagerNumber,
            &EasContactsItem::mms,                &EasContactsItem::carPhoneNumber,
            &EasContactsItem::assistantPhoneNumber, &EasContactsItem::companyMainPhone,
            &EasContactsItem::radioPhoneNumber};
}

// The item's fields the conversion carries, one "name=value" a line, so that
// a failed comparison names the field.
QStringList fields(const EasContactsItem &item)
{
    const QStringList names = {QStringLiteral("home"), QStringLiteral("home2"), QStringLiteral("business"),
                               QStringLiteral("business2"), QStringLiteral("mobile"), QStringLiteral("homeFax"),
                               QStringLiteral("businessFax"), QStringLiteral("pager"), QStringLiteral("mms"),
                               QStringLiteral("car"), QStringLiteral("assistant"), QStringLiteral("companyMain"),
                               QStringLiteral("radio")};
    QStringList lines;
    const auto phones = phoneFields();
    for (int i = 0; i < phones.size(); ++i)
        lines << names.at(i) + QLatin1Char('=') + (item.*phones.at(i))();
    lines << QStringLiteral("first=") + item.firstName() << QStringLiteral("last=") + item.lastName()
          << QStringLiteral("middle=") + item.middleName() << QStringLiteral("suffix=") + item.suffix()
          << QStringLiteral("company=") + item.companyName() << QStringLiteral("department=") + item.department()
          << QStringLiteral("jobTitle=") + item.jobTitle() << QStringLiteral("nick=") + item.nickName()
          << QStringLiteral("email1=") + item.email1Address() << QStringLiteral("email2=") + item.email2Address()
          << QStringLiteral("email3=") + item.email3Address() << QStringLiteral("web=") + item.webPage()
          << QStringLiteral("birthday=") + item.birthday() << QStringLiteral("body=") + item.body().data()
          << QStringLiteral("homeStreet=") + item.homeAddressStreet()
          << QStringLiteral("homeCity=") + item.homeAddressCity()
          << QStringLiteral("homePostalCode=") + item.homeAddressPostalCode()
          << QStringLiteral("homeCountry=") + item.homeAddressCountry()
          << QStringLiteral("businessStreet=") + item.businessAddressStreet()
          << QStringLiteral("businessCity=") + item.businessAddressCity()
          << QStringLiteral("businessState=") + item.businessAddressState()
          << QStringLiteral("businessPostalCode=") + item.businessAddressPostalCode()
          << QStringLiteral("businessCountry=") + item.businessAddressCountry()
          << QStringLiteral("picture=") + item.picture();
    return lines;
}

QByteArray noiseImage(int side, int quality = 95, const char *format = "jpg")
{
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(side);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = random.generate() | 0xff000000;
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return data;
}

// A picture of few bytes and many pixels, one colour throughout.
QByteArray flatImage(int width, int height, QImage::Format format, const char *type)
{
    QImage image(width, height, format);
    image.fill(0);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, type);
    return data;
}

// A line of this process's status, in kilobytes; -1 when there is none.
qint64 statusKb(const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sets the process's peak memory back to what it holds now, less what the
// allocator keeps free: memory used again would not show as growth.
bool resetPeakMemory()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

QContactPhoneNumber phone(const QString &number, const QList<int> &contexts, const QList<int> &subTypes)
{
    QContactPhoneNumber detail;
    detail.setNumber(number);
    if (!contexts.isEmpty())
        detail.setContexts(contexts);
    if (!subTypes.isEmpty())
        detail.setSubTypes(subTypes);
    return detail;
}

} // namespace

Q_DECLARE_METATYPE(QList<QContactPhoneNumber>)
Q_DECLARE_METATYPE(QList<QContactDetail>)

// Contacts between the server's items and the contacts engine: every field a
// real server sends, the phone slots, and pictures within the upload limit.
class tst_ContactConversion : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<ContactsFixture> mFixture;
    QScopedPointer<QContactManager> mAddressBook;
    EasFolderItem mFolder;
    QTemporaryDir mFiles;

    ContactStorageImpl *store() { return mFixture->store(); }

    // The server's contact stored, and read back as the upload would read it.
    QContact storeFromServer(QList<EasContactsItem> &added)
    {
        QList<EasContactsItem> changed;
        return storeFromServer(added, changed);
    }

    QContact storeFromServer(QList<EasContactsItem> &added, QList<EasContactsItem> &changed)
    {
        if (!mFixture->applyServerChanges(mFolder.serverId(), added, changed))
            return QContact();
        const QString localId = (added.isEmpty() ? changed : added).first().localId();
        return mAddressBook->contact(QContactId::fromString(localId));
    }

    QString imageFile(const QByteArray &data)
    {
        static int count = 0;
        const QString path = mFiles.filePath(QStringLiteral("image-%1").arg(++count));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return QString();
        return path;
    }

    QContact withAvatar(const QString &path)
    {
        QContact contact;
        contact.setId(QContactId(QStringLiteral("qtcontacts:test:"), "1"));
        QContactAvatar avatar;
        avatar.setImageUrl(QUrl::fromLocalFile(path));
        contact.saveDetail(&avatar);
        return contact;
    }

private Q_SLOTS:
    void init()
    {
        mFixture.reset(new ContactsFixture);
        QVERIFY(mFixture->start());
        mAddressBook.reset(new QContactManager(ContactStorageImpl::EngineName));
        mFolder = mFixture->addFolder(QStringLiteral("vcard%2Fpersonal"));
        QVERIFY(!mFolder.localId().isEmpty());
    }

    void cleanup()
    {
        for (const QContactCollection &collection : mAddressBook->collections()) {
            if (collection.id() != mAddressBook->defaultCollectionId())
                mAddressBook->removeCollection(collection.id());
        }
        mAddressBook.reset();
        mFixture.reset();
    }

    void realServerContactKeepsEveryField()
    {
        QList<EasContactsItem> added = ContactsFixture::serverContacts(QStringLiteral("contacts/sync-seeded-contact.xml"));
        QCOMPARE(added.size(), 1);
        const EasContactsItem fromServer = added.first();
        QVERIFY(!fromServer.picture().isEmpty());
        QVERIFY(!fromServer.mobilePhoneNumber().isEmpty());
        const QContact stored = storeFromServer(added);
        QVERIFY(!stored.isEmpty());

        const EasContactsItem upload = store()->convertContact(stored);
        QCOMPARE(upload.localId(), stored.id().toString());
        QCOMPARE(fields(upload), fields(fromServer));
        QCOMPARE(upload.fileAs(), QStringLiteral("Ann, Smith"));
    }

    void newContactCarriesItsServerIdentity()
    {
        EasContactsItem item;
        item.setServerId(QStringLiteral("3:12"));
        const QContact contact = store()->prepareContact(item);
        QCOMPARE(contact.detail<QContactStatusFlags>().flagsValue(), quint64(QContactStatusFlags::IsAdded));
        QCOMPARE(contact.detail<QContactSyncTarget>().syncTarget(), QStringLiteral("3:12"));
        QCOMPARE(contact.detail<QContactGuid>().guid(),
                 QStringLiteral("%1-3:12").arg(mFixture->account()->id()));
    }

    void phoneMergeKeepsEachDetailsIdentity()
    {
        QList<EasContactsItem> added = ContactsFixture::serverContacts(QStringLiteral("contacts/sync-seeded-contact.xml"));
        const QContact before = storeFromServer(added);
        auto identityOf = [](const QContact &contact, const QString &number) {
            for (const QContactPhoneNumber &detail : contact.details<QContactPhoneNumber>()) {
                if (detail.number() == number)
                    return detail.provenance();
            }
            return QString();
        };
        const EasContactsItem server = added.first();
        const QString business = identityOf(before, server.businessPhoneNumber());
        const QString mobile = identityOf(before, server.mobilePhoneNumber());
        QVERIFY(!business.isEmpty() && !mobile.isEmpty());

        EasContactsItem changed = server;
        changed.setMobilePhoneNumber(QStringLiteral("+44 7700 900999"));
        changed.setHomePhoneNumber(QString());
        QList<EasContactsItem> none;
        QList<EasContactsItem> changes{changed};
        const QContact after = storeFromServer(none, changes);
        QCOMPARE(after.id(), before.id());
        QCOMPARE(identityOf(after, server.businessPhoneNumber()), business);
        QCOMPARE(identityOf(after, QStringLiteral("+44 7700 900999")), mobile);
        QVERIFY(identityOf(after, server.homePhoneNumber()).isEmpty());
        QCOMPARE(after.details<QContactPhoneNumber>().size(), 2);
    }

    void assistantNumberIsStoredOnce()
    {
        EasContactsItem item;
        item.setServerId(QStringLiteral("c1"));
        item.setAssistantPhoneNumber(QStringLiteral("555"));
        const QContact contact = store()->prepareContact(item);
        const QList<QContactPhoneNumber> numbers = contact.details<QContactPhoneNumber>();
        QCOMPARE(numbers.size(), 1);
        QCOMPARE(numbers.first().contexts(), QList<int>{QContactDetail::ContextWork});
        QCOMPARE(numbers.first().subTypes(), QList<int>{QContactPhoneNumber::SubTypeAssistant});
    }

    void unchangedAvatarIsKeptAndAChangedOneReplaced()
    {
        QList<EasContactsItem> added = ContactsFixture::serverContacts(QStringLiteral("contacts/sync-seeded-contact.xml"));
        QVERIFY(!storeFromServer(added).isEmpty());
        const QUrl first = added.first().avatarUrl();
        QVERIFY(first.isLocalFile());
        QFile file(first.toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().toBase64(), added.first().picture().toLatin1());
        const QDateTime written = QFileInfo(file).lastModified();

        QList<EasContactsItem> none;
        QList<EasContactsItem> same{ContactsFixture::serverContacts(QStringLiteral("contacts/sync-seeded-contact.xml"))};
        QVERIFY(!storeFromServer(none, same).isEmpty());
        QCOMPARE(same.first().avatarUrl(), first);
        QCOMPARE(QFileInfo(first.toLocalFile()).lastModified(), written);

        EasContactsItem other = same.first();
        other.setPicture(QString::fromLatin1(noiseImage(8).toBase64()));
        QList<EasContactsItem> changed{other};
        const QContact stored = storeFromServer(none, changed);
        const QUrl second = changed.first().avatarUrl();
        QVERIFY(second.isLocalFile() && second != first);
        QVERIFY(second.fileName().startsWith(QLatin1String("avatar-")));
        QVERIFY(second.fileName().endsWith(QLatin1String(".jpg")));
        QVERIFY(!QFile::exists(first.toLocalFile()));
        QCOMPARE(stored.detail<QContactAvatar>().imageUrl(), second);

        EasContactsItem without = changed.first();
        without.setPicture(QString());
        changed = {without};
        const QContact bare = storeFromServer(none, changed);
        QVERIFY(changed.first().avatarUrl().isEmpty());
        QVERIFY(bare.details<QContactAvatar>().isEmpty());
        QVERIFY(!QFile::exists(second.toLocalFile()));
    }

    void pictureUploadLimit_data()
    {
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<bool>("sentAsItIs");
        // 36864 bytes make exactly 49152 base64 characters.
        QTest::newRow("at-limit") << 36864 << true;
        QTest::newRow("one-byte-more") << 36865 << false;
    }

    void pictureUploadLimit()
    {
        QFETCH(int, fileSize);
        QFETCH(bool, sentAsItIs);
        // JPEG readers stop at the end-of-image marker, so padding keeps it an image.
        QByteArray data = noiseImage(80);
        QVERIFY(data.size() < 36864);
        data.append(QByteArray(fileSize - data.size(), '\0'));
        const EasContactsItem item = store()->convertContact(withAvatar(imageFile(data)));
        if (sentAsItIs) {
            QCOMPARE(item.picture().size(), ContactStorageImpl::PictureLimit);
            QCOMPARE(item.picture().toLatin1(), data.toBase64());
        } else {
            const QByteArray jpeg = QByteArray::fromBase64(item.picture().toLatin1());
            QVERIFY(jpeg != data);
            QVERIFY(jpeg.size() <= ContactStorageImpl::PictureLimit);
            QVERIFY(!QImage::fromData(jpeg, "jpg").isNull());
        }
    }

    void onlyImagesAreUploaded_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("size"); // the whole file's, a hole past the data; 0 for the data alone
        QTest::addColumn<QString>("place"); // "file", "link" (to such a file) or "pipe"
        QTest::addColumn<QString>("sent"); // "as-is", "jpeg" or nothing
        QTest::addColumn<QString>("logged"); // what the log says when nothing is sent

        const QByteArray key("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
                             "-----END OPENSSH PRIVATE KEY-----\n");
        const QString file = QStringLiteral("file");
        const QString link = QStringLiteral("link");
        // JPEG readers stop at the end-of-image marker, so padding keeps it an image.
        const QByteArray jpeg = noiseImage(80);
        const qint64 limit = ContactStorageImpl::PictureFileLimit;
        QTest::newRow("text-file") << key << qint64(0) << file << QString() << QStringLiteral("avatar is no image");
        QTest::newRow("text-file-over-the-upload-limit")
            << key.repeated(400) << qint64(0) << file << QString() << QStringLiteral("failed to convert avatar");
        // The synchronisation does not wait for a writer.
        QTest::newRow("named-pipe") << QByteArray() << qint64(0) << QStringLiteral("pipe") << QString()
                                    << QStringLiteral("avatar is no regular file");
        QTest::newRow("jpeg") << jpeg << qint64(0) << file << QStringLiteral("as-is") << QString();
        const QByteArray png = noiseImage(300, -1, "png");
        QVERIFY(png.size() > 36864);
        QTest::newRow("large-png") << png << qint64(0) << file << QStringLiteral("jpeg") << QString();
        QTest::newRow("image-file-at-the-file-limit") << jpeg << limit << file << QStringLiteral("jpeg") << QString();
        QTest::newRow("image-file-over-the-file-limit")
            << jpeg << limit + 1 << file << QString() << QStringLiteral("avatar file is over");
        // A link may lead to a file the calling app may not read itself.
        QTest::newRow("link-to-an-image")
            << jpeg << qint64(0) << link << QString() << QStringLiteral("avatar is a link");
        QTest::newRow("link-to-a-large-image")
            << jpeg << 4 * limit << link << QString() << QStringLiteral("avatar is a link");
    }

    // An app that may edit contacts names any file as a picture: only an
    // image it could read itself, of a bounded size, reaches the server,
    // and nothing makes the synchronisation wait.
    void onlyImagesAreUploaded()
    {
        QFETCH(QByteArray, data);
        QFETCH(qint64, size);
        QFETCH(QString, place);
        QFETCH(QString, sent);
        QFETCH(QString, logged);
        QString path = mFiles.filePath(QStringLiteral("pipe"));
        if (place == QLatin1String("pipe")) {
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            path = imageFile(data);
            if (size > 0)
                QVERIFY(QFile(path).resize(size));
        }
        if (place == QLatin1String("link")) {
            const QString target = path;
            path += QStringLiteral(".link");
            QVERIFY(QFile::link(target, path));
        }
        LogCapture capture;
        const EasContactsItem item = store()->convertContact(withAvatar(path));
        if (sent.isEmpty()) {
            QVERIFY(item.picture().isEmpty());
            QVERIFY2(capture.contains(logged), qPrintable(logged));
        } else if (sent == QLatin1String("as-is")) {
            QCOMPARE(item.picture().toLatin1(), data.toBase64());
        } else {
            const QByteArray jpeg = QByteArray::fromBase64(item.picture().toLatin1());
            QVERIFY(jpeg.size() <= ContactStorageImpl::PictureLimit);
            QVERIFY(!QImage::fromData(jpeg, "jpg").isNull());
        }
        QFile::remove(path);
    }

    void compressionEnds_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("compressed");
        QTest::newRow("huge-noise-image") << noiseImage(2000, 100) << true;
        QTest::newRow("broken-image") << QByteArray("\xff\xd8\xff\xe0 not really a jpeg", 25) << false;
        QTest::newRow("empty-file") << QByteArray() << false;
    }

    void compressionEnds()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, compressed);
        QString base64;
        QCOMPARE(ContactStorageImpl::compressAvatar(data, base64), compressed);
        if (compressed) {
            const QByteArray jpeg = QByteArray::fromBase64(base64.toLatin1());
            QVERIFY(jpeg.size() <= ContactStorageImpl::PictureLimit);
            QVERIFY(!QImage::fromData(jpeg, "jpg").isNull());
        }
    }

    void largePictureIsNotDecodedWhole_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("logged"); // the warning when it is left out, empty when it goes up
        QTest::addColumn<int>("growthMb"); // at most, of the conversion's peak memory
        // 100 kB of PNG that decode to 100 MB.
        const QByteArray png = flatImage(10000, 10000, QImage::Format_Grayscale8, "png");
        const QString over = QStringLiteral("pixels is over the 16777216 pixels decoded, left out");
        QTest::newRow("png-of-10000x10000") << png << QStringLiteral("avatar of 10000x10000 ") + over << 4;
        QTest::newRow("png-just-past-the-bound") << flatImage(4097, 4096, QImage::Format_Mono, "png")
                                                 << QStringLiteral("avatar of 4097x4096 ") + over << 4;
        // An icon's header says 256x256 whatever the PNG inside it holds.
        QByteArray icon;
        QDataStream header(&icon, QIODevice::WriteOnly);
        header.setByteOrder(QDataStream::LittleEndian);
        header << quint16(0) << quint16(1) << quint16(1) << quint32(0) << quint16(1) << quint16(32)
               << quint32(png.size()) << quint32(22);
        QTest::newRow("icon-holding-that-png") << icon + png << QStringLiteral("avatar in ico, a format that does not state its size") << 4;
        // A JPEG decodes at half its size, within the bound, and goes up smaller.
        QTest::newRow("jpeg-of-8200x2100") << flatImage(8200, 2100, QImage::Format_Grayscale8, "jpg") << QString()
                                           << 64;
    }

    // A picture's pixels are read from its header before it is decoded:
    // past the bound it is read smaller where its format allows, or left
    // out with a warning, and the conversion's memory stays small.
    void largePictureIsNotDecodedWhole()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, logged);
        QFETCH(int, growthMb);
        const QString path = imageFile(data);
        data.clear();
        if (!resetPeakMemory())
            QSKIP("this system cannot set the peak memory back");
        const qint64 before = statusKb("VmRSS");
        QScopedPointer<LogCapture> capture(new LogCapture);
        const EasContactsItem item = store()->convertContact(withAvatar(path));
        const qint64 growthKb = statusKb("VmHWM") - before;
        const QList<LogCapture::Message> warnings = capture->containing(QStringLiteral("avatar"));
        capture.reset();
        qInfo() << "peak memory growth:" << growthKb << "kB";
        if (logged.isEmpty()) {
            const QByteArray jpeg = QByteArray::fromBase64(item.picture().toLatin1());
            QVERIFY(jpeg.size() <= ContactStorageImpl::PictureLimit);
            QVERIFY(!QImage::fromData(jpeg, "jpg").isNull());
        } else {
            QVERIFY(item.picture().isEmpty());
            QCOMPARE(warnings.size(), 1);
            QCOMPARE(warnings.first().type, QtWarningMsg);
            QVERIFY2(warnings.first().text.contains(logged), qPrintable(warnings.first().text));
        }
        QVERIFY2(growthKb <= growthMb * 1024, qPrintable(QStringLiteral("%1 kB").arg(growthKb)));
    }

    void phonesFindTheirSlots_data()
    {
        QTest::addColumn<QList<QContactPhoneNumber>>("numbers");
        QTest::addColumn<QStringList>("expected"); // "slot=number" of every filled slot

        const int home = QContactDetail::ContextHome;
        const int work = QContactDetail::ContextWork;
        const int mobile = QContactPhoneNumber::SubTypeMobile;
        QTest::newRow("home-and-work-mobile")
            << QList<QContactPhoneNumber>{phone(QStringLiteral("1"), {home}, {mobile}),
                                          phone(QStringLiteral("2"), {work}, {mobile})}
            << QStringList{QStringLiteral("business2=2"), QStringLiteral("mobile=1")};
        QTest::newRow("two-home-mobiles")
            << QList<QContactPhoneNumber>{phone(QStringLiteral("1"), {home}, {mobile}),
                                          phone(QStringLiteral("2"), {home}, {mobile})}
            << QStringList{QStringLiteral("business2=2"), QStringLiteral("mobile=1")};
        QTest::newRow("bare-numbers")
            << QList<QContactPhoneNumber>{phone(QStringLiteral("1"), {}, {}), phone(QStringLiteral("2"), {}, {}),
                                          phone(QStringLiteral("3"), {}, {}), phone(QStringLiteral("4"), {}, {})}
            << QStringList{QStringLiteral("home=1"), QStringLiteral("home2=2"), QStringLiteral("homeFax=4"),
                           QStringLiteral("mobile=3")};
        QTest::newRow("own-sub-types")
            << QList<QContactPhoneNumber>{phone(QStringLiteral("1"), {work}, {1000}),
                                          phone(QStringLiteral("2"), {home}, {1001})}
            << QStringList{QStringLiteral("companyMain=1"), QStringLiteral("radio=2")};
    }

    void phonesFindTheirSlots()
    {
        QFETCH(QList<QContactPhoneNumber>, numbers);
        QFETCH(QStringList, expected);
        QContact contact;
        contact.setId(QContactId(QStringLiteral("qtcontacts:test:"), "1"));
        for (QContactPhoneNumber &number : numbers)
            contact.saveDetail(&number);
        const EasContactsItem item = store()->convertContact(contact);
        QStringList filled;
        for (const QString &line : fields(item).mid(0, phoneFields().size())) {
            if (!line.endsWith(QLatin1Char('=')))
                filled << line;
        }
        filled.sort();
        expected.sort();
        QCOMPARE(filled, expected);
    }

    void uploadPlacesAddressesAndAddresses()
    {
        QContact contact;
        contact.setId(QContactId(QStringLiteral("qtcontacts:test:"), "1"));
        for (const QString &city : {QStringLiteral("London"), QStringLiteral("Leeds")}) {
            QContactAddress address;
            address.setLocality(city);
            address.setContexts(QList<int>{QContactDetail::ContextHome});
            contact.saveDetail(&address);
        }
        for (int i = 1; i <= 4; ++i) {
            QContactEmailAddress email;
            email.setEmailAddress(QStringLiteral("a%1@example.test").arg(i));
            contact.saveDetail(&email);
        }
        QContactOnlineAccount sip;
        sip.setAccountUri(QStringLiteral("sip:a@example.test"));
        sip.setSubTypes(QList<int>{QContactOnlineAccount::SubTypeSip});
        contact.saveDetail(&sip);
        QContactBirthday birthday;
        birthday.setDate(QDate(1980, 5, 17));
        contact.saveDetail(&birthday);
        QContactName name;
        name.setLastName(QStringLiteral("Smith"));
        contact.saveDetail(&name);

        const EasContactsItem item = store()->convertContact(contact);
        QCOMPARE(item.homeAddressCity(), QStringLiteral("London"));
        QCOMPARE(item.businessAddressCity(), QStringLiteral("Leeds"));
        QCOMPARE(item.email3Address(), QStringLiteral("a3@example.test"));
        QVERIFY(item.imAddress().isEmpty());
        QCOMPARE(item.birthday(), QStringLiteral("1980-05-17T00:00:00.000Z"));
        QCOMPARE(item.fileAs(), QStringLiteral("Smith"));
    }

    void uploadCarriesDatesAndFileAs_data()
    {
        QTest::addColumn<QList<QContactDetail>>("details");
        QTest::addColumn<QString>("birthday");
        QTest::addColumn<QString>("anniversary");
        QTest::addColumn<QString>("fileAs");

        QContactBirthday birthday;
        birthday.setDate(QDate(1990, 5, 17));
        QContactAnniversary wedding;
        wedding.setSubType(QContactAnniversary::SubTypeWedding);
        wedding.setOriginalDate(QDate(2015, 8, 1));
        // As a server's anniversary is stored.
        QContactAnniversary fromServer = wedding;
        fromServer.setOriginalDateTime(QDateTime(QDate(2015, 8, 1), QTime(0, 0), Qt::UTC));
        QContactName name;
        name.setFirstName(QStringLiteral("Ann"));
        name.setLastName(QStringLiteral("Smith"));
        QContactName lastOnly;
        lastOnly.setLastName(QStringLiteral("Smith"));
        QContactOrganization company;
        company.setName(QStringLiteral("Acme Ltd"));

        QTest::newRow("dates-made-on-the-device")
            << QList<QContactDetail>{birthday, wedding} << QStringLiteral("1990-05-17T00:00:00.000Z")
            << QStringLiteral("2015-08-01T00:00:00.000Z") << QString();
        QTest::newRow("anniversary-from-the-server")
            << QList<QContactDetail>{fromServer} << QString() << QStringLiteral("2015-08-01T00:00:00.000Z")
            << QString();
        QTest::newRow("company-only") << QList<QContactDetail>{company} << QString() << QString()
                                      << QStringLiteral("Acme Ltd");
        QTest::newRow("names-before-the-company")
            << QList<QContactDetail>{company, name} << QString() << QString() << QStringLiteral("Ann, Smith");
        QTest::newRow("last-name-before-the-company")
            << QList<QContactDetail>{company, lastOnly} << QString() << QString() << QStringLiteral("Smith");
    }

    // Both dates go up in one form, and a contact is filed under its names
    // or, without any, under its company.
    void uploadCarriesDatesAndFileAs()
    {
        QFETCH(QList<QContactDetail>, details);
        QFETCH(QString, birthday);
        QFETCH(QString, anniversary);
        QFETCH(QString, fileAs);
        QContact contact;
        contact.setId(QContactId(QStringLiteral("qtcontacts:test:"), "1"));
        for (QContactDetail &detail : details)
            QVERIFY(contact.saveDetail(&detail));
        const EasContactsItem item = store()->convertContact(contact);
        QCOMPARE(item.birthday(), birthday);
        QCOMPARE(item.anniversary(), anniversary);
        QCOMPARE(item.fileAs(), fileAs);
    }

    void rawEmailAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::newRow("display-name") << QStringLiteral("\"Ann Smith\" <ann@example.test>")
                                      << QStringLiteral("ann@example.test");
        QTest::newRow("bare") << QStringLiteral("ann@example.test") << QStringLiteral("ann@example.test");
        QTest::newRow("closing-first") << QStringLiteral("> <ann@example.test") << QStringLiteral("ann@example.test");
    }

    void rawEmailAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QCOMPARE(ContactStorageImpl::getRawEmailAddress(text), address);
    }
};

QTEST_GUILESS_MAIN(tst_ContactConversion)
#include "tst_contactconversion.moc"
