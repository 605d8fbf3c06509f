#ifndef REQUEST_H
#define REQUEST_H

#include <QObject>

class RequestManager;

// The base of every unit of work the request manager queues. Protocol
// commands run as its children.
class Request : public QObject
{
    Q_OBJECT
public:
    explicit Request(QObject *parent = nullptr);

protected:
    // The requests' one door to the request manager.
    static RequestManager *requestManager();
};

#endif // REQUEST_H
