#ifndef OPTIONSCOMMAND_H
#define OPTIONSCOMMAND_H

#include "baseprotocolcommand.h"

#include <QStringList>

// Asks the server with an HTTP OPTIONS request which protocol versions and
// commands it supports; the answer is in the reply's headers.
class OptionsCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    OptionsCommand(quint64 accountId, QObject *parent);

    // The versions as the server lists them, separated by commas; read after
    // finished(true).
    QString versions() const;
    QStringList supportedCommands() const;

    // How long the server may take to answer a request; 20 s unless set.
    void setTimeoutInterval(int milliseconds);

public slots:
    void start() override;

protected:
    void handleFinished(QNetworkReply *reply) override;
    int exchangeTimeout() const override;

private:
    QString mVersions;
    QStringList mSupportedCommands;
};

#endif // OPTIONSCOMMAND_H
