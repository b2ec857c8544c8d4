#include <QTest>
class T : public QObject { Q_OBJECT private slots: void todo() { QSKIP("later"); } };
QTEST_GUILESS_MAIN(T)
#include "tst_runner.moc"
