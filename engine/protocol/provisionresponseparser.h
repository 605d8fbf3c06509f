#ifndef PROVISIONRESPONSEPARSER_H
#define PROVISIONRESPONSEPARSER_H

#include "easpolicycontainer.h"
#include "wbxmlparserbase.h"

#include <QList>

// Reads a Provision reply: the Provision Status, each Policy with its policy
// document, a RemoteWipe order and the Status of the device information.
// Ready only once the Provision element has closed.
class ProvisionResponseParser : public WbxmlParserBase
{
    Q_OBJECT
public:
    explicit ProvisionResponseParser(QObject *parent = nullptr);
    ~ProvisionResponseParser() override;

    bool ready() const override;
    void parse(const QByteArray &data) override;

    // The last Status outside the Policies element: a Provision status or a
    // common status code.
    int status() const;
    int deviceInformatonStatus() const;
    bool remoteWipeRecieved() const;
    QList<EasPolicyContainer> policyList() const;

    void reset();

    void onStartElement(unsigned int codePage, unsigned int token) override;
    void onEndElement(unsigned int codePage, unsigned int token) override;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override;

private:
    enum Position {
        OutsidePolicies = 0,
        InsidePolicies = 1,
        ProvisionEnded = 2,
    };

    int mPosition = OutsidePolicies;
    int mStatus = 0;
    int mDeviceInformationStatus = 0;
    bool mRemoteWipeReceived = false;
    QList<EasPolicyContainer> mPolicyList;
    EasPolicyContainer mCurrentPolicy;
    EasProvisionDoc mCurrentDocument;
};

#endif // PROVISIONRESPONSEPARSER_H
