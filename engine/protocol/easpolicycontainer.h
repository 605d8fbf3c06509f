#ifndef EASPOLICYCONTAINER_H
#define EASPOLICYCONTAINER_H

#include "easprovisiondoc.h"

#include <QString>

// One Policy element of a Provision reply: its type, key, status and document.
class EasPolicyContainer
{
public:
    // The Policy's Status as received; 0 when the Policy carried none.
    enum ResponseStatus : int {
        StatusUndefined = 0,
        StatusSuccess = 1,
        StatusNoPolicyForClient = 2,
        StatusUnknownPolicyType = 3,
        StatusPolicyDataCorrupt = 4,
        StatusPolicyKeyInvalid = 5,
    };

    QString policyType() const { return mPolicyType; }
    void setPolicyType(const QString &policyType) { mPolicyType = policyType; }
    // The temporary key in the reply to the first request, the final key in
    // the reply to its acknowledgement.
    QString policyKey() const { return mPolicyKey; }
    void setPolicyKey(const QString &policyKey) { mPolicyKey = policyKey; }
    ResponseStatus status() const { return mStatus; }
    void setStatus(ResponseStatus status) { mStatus = status; }
    EasProvisionDoc data() const { return mData; }
    void setData(const EasProvisionDoc &data) { mData = data; }

    void clear();

    bool operator==(const EasPolicyContainer &other) const;
    bool operator!=(const EasPolicyContainer &other) const { return !(*this == other); }

private:
    QString mPolicyType;
    QString mPolicyKey;
    ResponseStatus mStatus = StatusUndefined;
    EasProvisionDoc mData;
};

#endif // EASPOLICYCONTAINER_H
