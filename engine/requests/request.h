#ifndef REQUEST_H
#define REQUEST_H

#include <QObject>

// The base of every unit of work the request manager queues. Protocol
// commands run as its children.
class Request : public QObject
{
    Q_OBJECT
public:
    explicit Request(QObject *parent = nullptr);
};

#endif // REQUEST_H
