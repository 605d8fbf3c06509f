#include "request.h"

#include "requestmanager.h"

Request::Request(QObject *parent)
    : QObject(parent)
{
}

RequestManager *Request::requestManager()
{
    return RequestManager::instance();
}
