#include "requestmanager.h"

#include <QCoreApplication>

RequestManager *RequestManager::instance()
{
    static RequestManager *manager = nullptr;
    if (!manager)
        manager = new RequestManager(QCoreApplication::instance());
    return manager;
}

RequestManager::RequestManager(QObject *parent)
    : QObject(parent)
{
}

EasAccount *RequestManager::account(quint64)
{
    return nullptr;
}
