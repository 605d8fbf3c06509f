// A first synchronisation's id work, window by window: one folder filled
// with 100-mail windows up to 1,000, 5,000 and 20,000 mails, each window
// looking up the ids it names as a Sync reply's results do (twice: the
// request, then the mail store) and recording its mappings. Beside it, in
// the same run, the same windows reading the folder's whole map twice, as
// a reference for what a per-window reload costs. Prints milliseconds per
// 1,000 mails at each size and the ratio to the 1,000-mail figure.

#include "easdatabase.h"
#include "easemailitem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

const quint64 kAccount = 7;
const int kWindow = 100;
const QString kFolder = QStringLiteral("inbox");

// Milliseconds per 1,000 mails to fill a new folder of the given size.
double fill(int mails, bool wholeMaps, quint64 account)
{
    EasDatabase *database = EasDatabase::instance();
    QElapsedTimer timer;
    timer.start();
    for (int first = 0; first < mails; first += kWindow) {
        QList<EasEmailItem> window;
        QStringList ids;
        for (int i = first; i < first + kWindow; ++i) {
            EasEmailItem item;
            item.setServerId(QStringLiteral("1:%1").arg(i));
            item.setCollectionId(kFolder);
            item.setLocalId(QString::number(100000 + i));
            ids << item.serverId();
            window << item;
        }
        for (int pass = 0; pass < 2; ++pass) {
            const QMap<QString, QString> known = wholeMaps ? database->serverToLocalEmailIds(account, kFolder)
                                                           : database->serverToLocalEmailIds(account, kFolder, ids);
            if (known.contains(ids.first()))
                return -1;
        }
        if (!database->emailItemsChanges(account, window, {}, {}, kFolder))
            return -1;
    }
    return timer.nsecsElapsed() / 1e6 / (mails / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    const int sizes[] = {1000, 5000, 20000};
    quint64 account = kAccount;
    for (const bool wholeMaps : {false, true}) {
        out << (wholeMaps ? "whole folder map per look-up (reference):\n" : "named ids per look-up:\n");
        double base = 0;
        for (const int size : sizes) {
            const double perThousand = fill(size, wholeMaps, account++);
            if (perThousand < 0) {
                out << "the database refused a window\n";
                return 1;
            }
            if (base == 0)
                base = perThousand;
            out << QStringLiteral("  %1 mails: %2 ms per 1,000 mails, %3x the 1,000-mail figure\n")
                           .arg(size, 6)
                           .arg(perThousand, 0, 'f', 2)
                           .arg(perThousand / base, 0, 'f', 2);
            out.flush();
        }
    }
    return 0;
}
