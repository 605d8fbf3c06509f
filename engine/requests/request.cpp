#include "request.h"

Request::Request(QObject *parent)
    : QObject(parent)
{
}
