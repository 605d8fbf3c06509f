#ifndef EASOOFCONTAINER_H
#define EASOOFCONTAINER_H

#include <QDateTime>
#include <QMetaType>
#include <QString>

// The whole out-of-office state of an account as the engine passes it around:
// on or off, limited to a time range or not, and the replies to internal and
// external senders. Crosses between the D-Bus thread and the main thread as a
// copy inside queued signals (registered as "EasOofContainer").
class EasOofContainer
{
public:
    bool oofEnabled() const { return mOofEnabled; }
    void setOofEnabled(bool enabled) { mOofEnabled = enabled; }
    bool timeRangeEnabled() const { return mTimeRangeEnabled; }
    void setTimeRangeEnabled(bool enabled) { mTimeRangeEnabled = enabled; }
    bool internalMessageEnabled() const { return mInternalMessageEnabled; }
    void setInternalMessageEnabled(bool enabled) { mInternalMessageEnabled = enabled; }
    bool externalMessageEnabled() const { return mExternalMessageEnabled; }
    void setExternalMessageEnabled(bool enabled) { mExternalMessageEnabled = enabled; }
    // The external reply goes to every external sender, not only to known ones.
    bool externalMessageToAnyone() const { return mExternalMessageToAnyone; }
    void setExternalMessageToAnyone(bool toAnyone) { mExternalMessageToAnyone = toAnyone; }
    QDateTime startTime() const { return mStartTime; }
    void setStartTime(const QDateTime &time) { mStartTime = time; }
    QDateTime endTime() const { return mEndTime; }
    void setEndTime(const QDateTime &time) { mEndTime = time; }
    QString internalMessage() const { return mInternalMessage; }
    void setInternalMessage(const QString &message) { mInternalMessage = message; }
    QString externalMessage() const { return mExternalMessage; }
    void setExternalMessage(const QString &message) { mExternalMessage = message; }

    bool operator==(const EasOofContainer &other) const;
    bool operator!=(const EasOofContainer &other) const { return !(*this == other); }

private:
    bool mOofEnabled = false;
    bool mTimeRangeEnabled = false;
    bool mInternalMessageEnabled = false;
    bool mExternalMessageEnabled = false;
    bool mExternalMessageToAnyone = false;
    QDateTime mStartTime;
    QDateTime mEndTime;
    QString mInternalMessage;
    QString mExternalMessage;
};

Q_DECLARE_METATYPE(EasOofContainer)

#endif // EASOOFCONTAINER_H
