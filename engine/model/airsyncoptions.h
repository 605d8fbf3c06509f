#ifndef AIRSYNCOPTIONS_H
#define AIRSYNCOPTIONS_H

#include "airsyncbasepreference.h"
#include "asprotocolitem.h"
#include "easaccount.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

// The protocol's Conflict numbers: who wins when both sides changed an item.
enum ServerClientConflictType : int {
    ClientObjectWinsConflict = 0,
    ServerObjectWinsConflict = 1,
};

// The Options element of one Sync collection. Unset values stay out of the
// request; body preferences are shared between copies of a collection.
class AirSyncOptions : public AsProtocolItem
{
    Q_OBJECT

public:
    // The protocol's FilterType numbers: how far back in time to synchronise.
    enum FilterType : int {
        FilterUnset = -1,
        NoFilter = 0,
        OneDayFilter = 1,
        ThreeDaysFilter = 2,
        OneWeekFilter = 3,
        TwoWeeksFilter = 4,
        OneMonthFilter = 5,
        ThreeMonthsFilter = 6,
        SixMonthsFilter = 7,
        IncompleteTasksFilter = 8,
    };

    // The protocol's MIMESupport numbers.
    enum MimeSupportType : int {
        MimeSupportUnset = -1,
        NeverSendMime = 0,
        SendMimeForSMimeOnly = 1,
        AlwaysSendMime = 2,
    };

    // The protocol's MIMETruncation numbers: how much of a MIME body to send.
    enum MimeTruncationType : int {
        MimeTruncationUnset = -1,
        TruncateAllMime = 0,
        TruncateMimeAt4K = 1,
        TruncateMimeAt5K = 2,
        TruncateMimeAt7K = 3,
        TruncateMimeAt10K = 4,
        TruncateMimeAt20K = 5,
        TruncateMimeAt50K = 6,
        TruncateMimeAt100K = 7,
        NoMimeTruncation = 8,
    };

    using Preferences = QList<QSharedPointer<AirSyncBasePreference>>;

    explicit AirSyncOptions(QObject *parent = nullptr);
    ~AirSyncOptions() override;

    bool rightsManagmentSupport() const { return mRightsManagmentSupport; }
    void setRightsManagmentSupport(bool support) { mRightsManagmentSupport = support; }
    ServerClientConflictType conflicts() const { return mConflicts; }
    void setConflicts(ServerClientConflictType conflicts) { mConflicts = conflicts; }
    // 0: not sent.
    unsigned int maxItems() const { return mMaxItems; }
    void setMaxItems(unsigned int maxItems) { mMaxItems = maxItems; }
    QString getClass() const { return mClass; }
    void setClass(const QString &itemClass) { mClass = itemClass; }
    FilterType filter() const { return mFilter; }
    void setFilter(FilterType filter) { mFilter = filter; }
    MimeSupportType mimeSupport() const { return mMimeSupport; }
    void setMimeSupport(MimeSupportType support) { mMimeSupport = support; }
    MimeTruncationType mimeTruncation() const { return mMimeTruncation; }
    void setMimeTruncation(MimeTruncationType truncation) { mMimeTruncation = truncation; }

    const Preferences &bodyPreference() const { return mBodyPreference; }
    const Preferences &bodyPartPreference() const { return mBodyPartPreference; }
    // Take ownership of the preference; a null one is ignored.
    void appendBodyPreference(AirSyncBasePreference *preference);
    void appendBodyPartPreference(AirSyncBasePreference *preference);
    // Share the given preferences.
    void appendBodyPreferences(const Preferences &preferences);
    void appendBodyPartPreferences(const Preferences &preferences);
    void clearBodyPreferences() { mBodyPreference.clear(); }
    void clearBodyPartPreferences() { mBodyPartPreference.clear(); }

    using AsProtocolItem::encode;
    // Writes Options at the encoder's current node.
    void encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const;

private:
    bool mRightsManagmentSupport = false;
    ServerClientConflictType mConflicts = ServerObjectWinsConflict;
    unsigned int mMaxItems = 0;
    QString mClass;
    FilterType mFilter = FilterUnset;
    MimeSupportType mMimeSupport = MimeSupportUnset;
    MimeTruncationType mMimeTruncation = MimeTruncationUnset;
    Preferences mBodyPreference;
    Preferences mBodyPartPreference;
};

#endif // AIRSYNCOPTIONS_H
