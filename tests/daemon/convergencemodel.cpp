/*
 * Holds the expected state of mails, events and contacts on phone and server, and records where
 * the copies seen depart from it. Names and contents are built as plain text from the token and an
 * item's fields, so expectation and observation compare as strings. pick chooses an item that may
 * be changed, touched notes the side that changed it, and roundEnded ages the items, which in turn
 * decides what the next pick may offer. compare and compareHeld pass differences to found, which
 * counts them and keeps their text.
 */
#include "convergencemodel.h"

#include <QDebug>

ConvergenceModel::ConvergenceModel(const QString &token)
    : mToken(token)
{
}

namespace {
// Pads to three digits, so 7 becomes 007 and item 1 cannot be mistaken for the start of item 10;
// 1000 is written in full.
QString numbered(int number)
{
    return QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}
} // namespace

QString ConvergenceModel::mailSubject(int number) const
{
    return QStringLiteral("%1 mail %2").arg(mToken, numbered(number));
}

QString ConvergenceModel::draftSubject(int number) const
{
    return QStringLiteral("%1 draft %2").arg(mToken, numbered(number));
}

QString ConvergenceModel::serverDraftSubject(int number) const
{
    return QStringLiteral("%1 server draft %2").arg(mToken, numbered(number));
}

QString ConvergenceModel::eventSummary(const Item &item) const
{
    return QStringLiteral("%1 event %2 v%3").arg(mToken, numbered(item.number)).arg(item.version);
}

QString ConvergenceModel::exceptionSummary(const Item &item) const
{
    return QStringLiteral("%1 event %2 x%3").arg(mToken, numbered(item.number)).arg(item.exception);
}

QString ConvergenceModel::contactFirstName(int number) const
{
    return QStringLiteral("%1c%2").arg(mToken, numbered(number));
}

QString ConvergenceModel::serverFolderName(int number) const
{
    return QStringLiteral("%1 box %2").arg(mToken, numbered(number));
}

QString ConvergenceModel::ownFolderName(int number) const
{
    return QStringLiteral("%1 own %2").arg(mToken, numbered(number));
}

QByteArray ConvergenceModel::attachmentBytes(int number)
{
    QByteArray bytes;
    // Seeded with the number alone, so the same 1500 bytes can be built again for a comparison
    // instead of being stored.
    QRandomGenerator generator{quint32(number)};
    // bounded(95u) gives 0 to 94, which added to the space yields 32 to 126, the printable ASCII
    // range.
    for (int i = 0; i < 1500; ++i)
        bytes.append(char(' ' + generator.bounded(95u)));
    return bytes;
}

ConvergenceModel::Details ConvergenceModel::richDetails(int number) const
{
    // One more than each slot holds: three e-mails, a web page, a nickname;
    // mobile numbers past every phone slot.
    Details details;
    const QString name = contactFirstName(number).toLower();
    for (int i = 1; i <= 4; ++i)
        details.emails.append(QStringLiteral("%1.%2@example.test").arg(name).arg(i));
    for (int i = 1; i <= 2; ++i)
        details.urls.append(QStringLiteral("https://example.test/%1/%2").arg(name).arg(i));
    for (int i = 1; i <= 3; ++i)
        details.nicknames.append(QStringLiteral("%1 nick %2").arg(name).arg(i));
    for (int i = 1; i <= 15; ++i)
        details.mobiles.append(QStringLiteral("+4930%1%2").arg(number, 4, 10, QLatin1Char('0')).arg(i, 2, 10,
                                                                                                 QLatin1Char('0')));
    return details;
}

QString ConvergenceModel::mailContent(Place place, bool read) const
{
    const QString folder = place == Inbox ? QStringLiteral("Inbox")
            : place == Trash              ? QStringLiteral("Trash")
                                          : QStringLiteral("none");
    return folder + (read ? QStringLiteral(" read") : QStringLiteral(" unread"));
}

QString ConvergenceModel::expectedMail(const Item &item, const QString &where) const
{
    const QString content = mailContent(item.place, item.read);
    // The suffix is expected on the phone alone, so for a downloaded mail the right texts of the
    // two sides differ.
    return item.downloaded && where == QLatin1String("phone") ? content + QStringLiteral(" attachment kept") : content;
}

QString ConvergenceModel::expectedEvent(const Item &item)
{
    QString content = QStringLiteral("v%1").arg(item.version);
    // Exception 0 means none: version 3 gives "v3", and with exception 2 "v3 x2".
    if (item.exception)
        content += QStringLiteral(" x%1").arg(item.exception);
    return content;
}

QString ConvergenceModel::expectedContact(const Item &item, const QString &where)
{
    QString content = QStringLiteral("v%1").arg(item.version);
    // A rich contact has to keep every detail on the phone, while the server need only carry the
    // slots, so the expected text depends on the side.
    if (item.rich)
        content += where == QLatin1String("phone") ? QStringLiteral(" all details") : QStringLiteral(" slots carried");
    if (item.ownKinds && where == QLatin1String("phone"))
        content += QStringLiteral(" own kinds kept");
    return content;
}

// Returns a pointer into items, good only until the list changes, or null when nothing qualifies;
// the generator is not advanced in that case.
ConvergenceModel::Item *ConvergenceModel::pick(QList<Item> &items, Side side, QRandomGenerator &random,
                                               const std::function<bool(const Item &)> &also, bool withHeld)
{
    QList<Item *> candidates;
    for (Item &item : items) {
        // An item the other side changed last qualifies only after two clean rounds: touched sets
        // quiet to 0 and roundEnded raises it to 2. An item last changed by the same side
        // qualifies at once. Held items need withHeld, while gone, local and twinned ones stay out
        // regardless.
        if (!item.gone && !item.local && (!item.held || withHeld) && item.twinUids.isEmpty() && (item.lastSide == side || item.quiet >= 2) && (!also || also(item)))
            candidates.append(&item);
    }
    return candidates.isEmpty() ? nullptr : candidates.at(int(random.bounded(quint32(candidates.size()))));
}

void ConvergenceModel::touched(Item &item, Side side)
{
    item.lastSide = side;
    item.quiet = 0;
}

void ConvergenceModel::roundEnded(bool clean)
{
    ++mRounds;
    // A round that was not clean is counted but ages nothing: after clean, failed, clean, mRounds
    // and mSeenThrough are 3 and quiet has risen by 2.
    if (!clean)
        return;
    mSeenThrough = mRounds;
    for (QList<Item> *items : {&mMails, &mEvents, &mContacts}) {
        for (Item &item : *items) {
            ++item.quiet;
            item.moved = false;
        }
    }
}

void ConvergenceModel::found(const QString &what, const QString &kind, int number, const QString &detail)
{
    mDivergences[what]++;
    mFound.append(QStringLiteral("%1: %2 %3: %4").arg(what, kind).arg(number).arg(detail));
}

// Only numbers in items are looked at; copies seen under other numbers are passed over. The
// special states come first and end the loop body early, so the plain count and content checks at
// the end apply only to items that should exist on both sides.
void ConvergenceModel::compare(const QString &kind, const QList<Item> &items, const QMap<int, QList<Seen>> &seen,
                               const std::function<QString(const Item &, const QString &)> &expected)
{
    for (const Item &item : items) {
        const QList<Seen> sides = seen.value(item.number);
        QMap<QString, QStringList> contents;
        for (const Seen &side : sides)
            contents[side.where].append(side.content);
        const QStringList phone = contents.value(QStringLiteral("phone"));
        const QStringList server = contents.value(QStringLiteral("server"));
        const QStringList local = contents.value(QStringLiteral("local"));
        // This text only explains a finding; the checks below decide on their own.
        QString should = QStringLiteral("gone");
        if (item.local)
            should = QStringLiteral("in the phone's own calendar only, ") + expected(item, QStringLiteral("local"));
        else if (item.held && !item.heldOnServer)
            should = QStringLiteral("on the phone only, ") + expected(item, QStringLiteral("phone"));
        else if (!item.gone)
            should = expected(item, QStringLiteral("phone")) + QStringLiteral(" / ")
                    + expected(item, QStringLiteral("server"));
        QString detail = QStringLiteral("phone [%1], server [%2], should be %3")
                                 .arg(phone.join(QStringLiteral(", ")), server.join(QStringLiteral(", ")), should);
        if (!local.isEmpty())
            detail += QStringLiteral(" (the phone's own calendar: [%1])").arg(local.join(QStringLiteral(", ")));
        // Has to come before the local and gone branches, which would report the surviving copy.
        // It takes a number in mKeptAfterNotFound with one copy on each side and equal content; a
        // local item must also have its one correct copy in the phone's own calendar.
        if ((item.local || item.gone) && mKeptAfterNotFound.contains(item.number) && phone.size() == 1
            && phone == server
            && (!item.local || (local.size() == 1 && local.first() == expected(item, QStringLiteral("local"))))) {
            mAccepted[QStringLiteral("kept by the server after a Delete answered \"not found\"")]++;
            qInfo().noquote() << QStringLiteral("accepted: %1 %2: %3").arg(kind).arg(item.number).arg(detail);
            continue;
        }
        if (item.local) {
            if (local.size() != 1 || local.first() != expected(item, QStringLiteral("local")))
                found(QStringLiteral("phone's own lost"), kind, item.number, detail);
            if (!phone.isEmpty() || !server.isEmpty())
                found(QStringLiteral("left in the account"), kind, item.number, detail);
            continue;
        }
        // There is no continue here, so an item can be reported as doubled and again for its state
        // below.
        if (!local.isEmpty())
            found(QStringLiteral("doubled"), kind, item.number, detail);
        if (item.held && !item.heldOnServer) {
            if (phone.size() != 1 || phone.first() != expected(item, QStringLiteral("phone")))
                found(QStringLiteral("phone's own lost"), kind, item.number, detail);
            if (!server.isEmpty())
                found(QStringLiteral("on the server"), kind, item.number, detail);
            continue;
        }
        // Comes before the gone check, since a copy in the Trash is allowed here. Equal text
        // covers the read flag too: "Trash read" against "Trash unread" counts as sides differ.
        if (item.place == Binned) {
            // Gone, or in the Trash on both sides, as the server chose.
            const bool agree = phone.size() == server.size() && phone.size() <= 1
                    && (phone.isEmpty() || (phone.first().startsWith(QLatin1String("Trash")) && phone == server));
            if (!agree)
                found(phone.size() > 1 || server.size() > 1 ? QStringLiteral("doubled") : QStringLiteral("sides differ"),
                      kind, item.number, detail);
            continue;
        }
        if (item.gone) {
            if (!phone.isEmpty() || !server.isEmpty())
                found(QStringLiteral("come back after deletion"), kind, item.number, detail);
            continue;
        }
        // Each twin counts as a copy: with two twins, one on the phone and three on the server
        // give both "lost on the phone" and "doubled".
        const int copies = item.twinUids.isEmpty() ? 1 : item.twinUids.size();
        if (phone.size() < copies)
            found(QStringLiteral("lost on the phone"), kind, item.number, detail);
        if (server.size() < copies)
            found(QStringLiteral("lost on the server"), kind, item.number, detail);
        if (phone.size() > copies || server.size() > copies)
            found(QStringLiteral("doubled"), kind, item.number, detail);
        // An empty side does not differ, so a lost item is not reported a second time here; where
        // there are several copies, each must match.
        const auto differs = [&](const QStringList &held, const QString &where) {
            for (const QString &content : held) {
                if (content != expected(item, where))
                    return true;
            }
            return false;
        };
        if (differs(phone, QStringLiteral("phone")) || differs(server, QStringLiteral("server")))
            found(QStringLiteral("content differs"), kind, item.number, detail);
    }
}

void ConvergenceModel::compareHeld(const QString &kind, int number, int onPhone, int wantedOnPhone, int onServer,
                                   int wantedOnServer)
{
    const QString detail = QStringLiteral("phone %1, server %2, should be %3 and %4")
                                   .arg(onPhone)
                                   .arg(onServer)
                                   .arg(wantedOnPhone)
                                   .arg(wantedOnServer);
    // A negative count skips the check of that side. Two wanted and one found is a loss; a surplus
    // is "doubled" on the phone but "on the server" for the server.
    if (onPhone >= 0 && onPhone != wantedOnPhone)
        found(onPhone < wantedOnPhone ? QStringLiteral("lost on the phone") : QStringLiteral("doubled"), kind, number,
              detail);
    if (onServer >= 0 && onServer != wantedOnServer)
        found(onServer < wantedOnServer ? QStringLiteral("lost on the server") : QStringLiteral("on the server"), kind,
              number, detail);
}
