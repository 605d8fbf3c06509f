// Another process of the user: adds one contact with the given name to a
// collection through its own manager, as an address-book application would.
#include <QContactManager>
#include <QContactName>
#include <QCoreApplication>

QTCONTACTS_USE_NAMESPACE

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    QContactManager manager(QStringLiteral("dar.idurozizud.areduvir.ididuv"));
    QContact contact;
    contact.setCollectionId(QContactCollectionId::fromString(QString::fromLocal8Bit(argv[1])));
    QContactName name;
    name.setFirstName(QString::fromLocal8Bit(argv[2]));
    contact.saveDetail(&name);
    return manager.saveContact(&contact) ? 0 : 1;
}
