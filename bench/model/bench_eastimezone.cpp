// The time zone of one event after another that carry the same blob, as a
// calendar's events do: a blob that names a system zone (the baseline) beside
// one that matches none, so that every system zone is compared with it.
// Prints the first and the second event's cost, the median of the events
// after them (argument 1, default 2,000 events), and the ratios.

#include "eastimezone.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace {

// W. Europe Standard Time as servers send it.
const char kNamedBlob[]
    = "xP///1cALgAgAEUAdQByAG8AcABlACAAUwB0AGEAbgBkAGEAcgBkACAAVABpAG0AZQAAAAAAAAAAAAAAAAAAAAAAAAAAAAoA"
      "AAAFAAMAAAAAAAAAAAAAAFcALgAgAEUAdQByAG8AcABlACAARABhAHkAbABpAGcAaAB0ACAAVABpAG0AZQAAAAAAAAAAAAAA"
      "AAAAAAAAAAAAAAMAAAAFAAIAAAAAAAAAxP///w==";

// The same rules without names and at an offset no zone has.
QByteArray unmatchedBlob()
{
    QByteArray raw = QByteArray::fromBase64(kNamedBlob);
    raw.replace(4, 64, QByteArray(64, '\0'));
    raw.replace(88, 64, QByteArray(64, '\0'));
    const qint32 bias = qToLittleEndian(qint32(-333));
    raw.replace(0, 4, reinterpret_cast<const char *>(&bias), 4);
    return raw.toBase64();
}

struct Costs
{
    double first = 0;
    double second = 0;
    double median = 0;
    double total = 0;
};

double ms(qint64 nanoseconds)
{
    return nanoseconds / 1e6;
}

// Each event parses its own copy of the blob, as the calendar parser does.
Costs measure(const QByteArray &blob, int events)
{
    std::vector<qint64> each;
    each.reserve(size_t(events));
    QElapsedTimer timer;
    int valid = 0;
    for (int i = 0; i < events; ++i) {
        const QString start = QStringLiteral("2027%1%2T090000Z")
                                  .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                  .arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        timer.start();
        EasTimeZone zone;
        if (zone.parse(blob) && zone.timeZone(start).isValid())
            ++valid;
        each.push_back(timer.nsecsElapsed());
    }
    if (valid != events)
        qFatal("%d of %d events had no zone", events - valid, events);

    Costs costs;
    costs.first = ms(each.at(0));
    costs.second = ms(each.at(1));
    for (qint64 n : each)
        costs.total += ms(n);
    std::vector<qint64> rest(each.begin() + 2, each.end());
    std::nth_element(rest.begin(), rest.begin() + long(rest.size() / 2), rest.end());
    costs.median = ms(rest.at(rest.size() / 2));
    return costs;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int events = std::max(3, argc > 1 ? QByteArray(argv[1]).toInt() : 2000);
    QTextStream out(stdout);
    out.setRealNumberPrecision(4);
    out.setRealNumberNotation(QTextStream::FixedNotation);

    const Costs named = measure(QByteArray(kNamedBlob), events);
    const Costs unmatched = measure(unmatchedBlob(), events);

    out << "events per blob: " << events << "\n";
    out << "blob                first ms   second ms  median ms  all ms\n";
    const auto row = [&out](const char *name, const Costs &c) {
        out << QString::asprintf("%-18s  %9.4f  %9.4f  %9.4f  %9.1f\n", name, c.first, c.second, c.median,
                                 c.total);
    };
    row("names a zone", named);
    row("matches no zone", unmatched);
    out << "second event, no match / named: " << unmatched.second / named.second
        << " (goal: second event of a blob that matches no zone under 0.05 ms)\n";
    out << "all events, no match / named: " << unmatched.total / named.total << "\n";
    return 0;
}
