#ifndef REQUEST_H
#define REQUEST_H

#include "easaccountid.h"

#include <QObject>

class EasAccount;
class RequestManager;

// The base of every unit of work the request manager queues. Protocol
// commands run as its children.
class Request : public QObject
{
    Q_OBJECT
public:
    Request(unsigned long long accountId, unsigned long long requestId, QObject *parent = nullptr);

    quint64 accountId() const;
    quint64 id() const;
    int status() const;
    void setStatus(int status);
    EasAccount *account() const;
    bool isExpired() const;
    virtual bool successfullyFinished() const;
    virtual bool started() const;

public slots:
    void start();
    void cancel();

signals:
    void requestCompleted(EasAccountId accountId, qulonglong requestId);
    void requestDownloadProgress(EasAccountId accountId, qulonglong requestId, qlonglong bytesReceived,
                                 qlonglong bytesTotal);

protected slots:
    virtual void retrySend() = 0;

protected:
    virtual void startRequest() = 0;
    virtual void cancelRequest() = 0;
    virtual QString commandName() const;
    virtual void reportRequestCompleted();
    // The requests' one door to the request manager.
    static RequestManager *requestManager();

private:
    bool mStarted = false;
    quint64 mAccountId;
    quint64 mId;
    qint64 mStartTime = 0;
    int mStatus = 0;
};

#endif // REQUEST_H
