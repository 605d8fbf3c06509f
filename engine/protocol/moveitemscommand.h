#ifndef MOVEITEMSCOMMAND_H
#define MOVEITEMSCOMMAND_H

#include "baseprotocolcommand.h"
#include "movecontainer.h"
#include "moveitemsresponse.h"

#include <QList>

// Tells the server of mails moved on the device, all in one MoveItems
// exchange, and hands back its answer for each of them.
//
// status() after a parsed reply: a Status of the whole reply when it carries
// one (a common status such as 1xx), else the Status of the last Response, 0
// when there is none. It says nothing of the other messages: every move's own
// result is in moveItemsResponses(), which the caller must read in full.
class MoveItemsCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    MoveItemsCommand(quint64 accountId, QObject *parent);

    void appendMoveItem(const MoveContainer &move);
    void setMoveItems(const QList<MoveContainer> &moves);
    void clearMoveItems();
    // From a start on, the moves that went: one whose ids cannot go as
    // stored is left out.
    QList<MoveContainer> moveItems() const;
    // In reply order; emptied at every start.
    QList<MoveItemsResponse> moveItemsResponses() const;

    static QByteArray encodeBody(const QList<MoveContainer> &moves);

public slots:
    void start() override;

protected:
    void handleFinished(QNetworkReply *reply) override;
    bool sendsOnce() const override;

private:
    QList<MoveContainer> mMoveItems;
    QList<MoveItemsResponse> mMoveItemResponses;
};

#endif // MOVEITEMSCOMMAND_H
