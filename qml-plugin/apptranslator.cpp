/*
 * Makes a translator that uninstalls itself when it is destroyed.
 */
#include "apptranslator.h"

#include <QCoreApplication>

AppTranslator::AppTranslator(QObject *parent)
    : QTranslator(parent)
{
}

AppTranslator::~AppTranslator()
{
    QCoreApplication::removeTranslator(this);
}
