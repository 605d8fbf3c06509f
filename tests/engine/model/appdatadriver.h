#ifndef APPDATADRIVER_H
#define APPDATADRIVER_H

#include "appdataparserbase.h"
#include "eastags.h"
#include "wbxmlfixtures.h"
#include "wbxmlparserbase.h"

#include <functional>

// Plays the owner of an application-data parser in tests: forwards every
// event of the elements inside each AirSync ApplicationData of a document,
// and calls itemEnded when an ApplicationData closes.
class AppDataDriver : public WbxmlParserBase
{
public:
    explicit AppDataDriver(AppDataParserBase &target, std::function<void()> itemEnded = nullptr)
        : mTarget(target)
        , mItemEnded(std::move(itemEnded))
    {
    }

    void onStartElement(unsigned int codePage, unsigned int token) override
    {
        const bool inside = mDepth > 0;
        WbxmlParserBase::onStartElement(codePage, token);
        if (inside) {
            ++mDepth;
            mTarget.onStartElement(codePage, token);
        } else if (EasTag::code(codePage, token) == EasTag::AirSyncApplicationData) {
            mDepth = 1;
        }
    }

    void onEndElement(unsigned int codePage, unsigned int token) override
    {
        if (mDepth > 1) {
            mTarget.onEndElement(codePage, token);
        } else if (mDepth == 1 && mItemEnded) {
            mItemEnded();
        }
        if (mDepth > 0)
            --mDepth;
        WbxmlParserBase::onEndElement(codePage, token);
    }

    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override
    {
        if (mDepth > 1)
            mTarget.onContent(codePage, token, text, data);
    }

private:
    AppDataParserBase &mTarget;
    std::function<void()> mItemEnded;
    int mDepth = 0;
};

// A WBXML document whose root holds the given ApplicationData elements;
// every page the tests use is declared with its prefix.
inline QByteArray appDataDocument(const QByteArray &items)
{
    return EasTest::xmlToWbxml(
        QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" "
                   "\"http://www.microsoft.com/\">\n<Commands xmlns=\"AirSync:\" xmlns:email=\"Email:\" "
                   "xmlns:email2=\"Email2:\" xmlns:base=\"AirSyncBase:\" xmlns:calendar=\"Calendar:\" "
                   "xmlns:contacts=\"Contacts:\" xmlns:contacts2=\"Contacts2:\" xmlns:tasks=\"Tasks:\">")
        + items + "</Commands>");
}

// The children of one ApplicationData as a document.
inline QByteArray appData(const QByteArray &children)
{
    return appDataDocument("<ApplicationData>" + children + "</ApplicationData>");
}

#endif // APPDATADRIVER_H
