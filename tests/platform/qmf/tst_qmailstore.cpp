#include <QTest>
class tst_QMailStore : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(tst_QMailStore)
#include "tst_qmailstore.moc"
