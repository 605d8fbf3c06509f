/*
 * Holds the parts of a notebook that need more than a plain setter: its generated uid, its sync
 * date cut to seconds, its custom properties and the packing of its switches into one number.
 */
#include "notebook.h"

#include <QUuid>

namespace mKCal {

namespace {
// These bits are what the storage file holds, so renumbering them would misread existing rows.
enum Flag {
    Visible = 0x01,
    ReadOnly = 0x02,
    RunTimeOnly = 0x04,
    Master = 0x08,
    EventsAllowed = 0x10,
    JournalsAllowed = 0x20,
    TodosAllowed = 0x40,
};
}

Notebook::Notebook(const QString &name, const QString &description)
    : mUid(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , mName(name)
    , mDescription(description)
{
}

void Notebook::setSyncDate(const QDateTime &date)
{
    // Drops milliseconds, so 10:00:00.750 becomes 10:00:00, the same value the storage gives back.
    mSyncDate = date.isValid() ? QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC) : QDateTime();
}

void Notebook::setCustomProperty(const QByteArray &key, const QString &value)
{
    if (value.isNull())
        mProperties.remove(key);
    else
        mProperties.insert(key, value);
}

QString Notebook::customProperty(const QByteArray &key, const QString &defaultValue) const
{
    return mProperties.value(key, defaultValue);
}

int Notebook::flags() const
{
    // A new notebook gives 0x01 + 0x10 + 0x20 + 0x40 = 0x71.
    return (mVisible ? Visible : 0) | (mReadOnly ? ReadOnly : 0) | (mRunTimeOnly ? RunTimeOnly : 0)
            | (mMaster ? Master : 0) | (mEventsAllowed ? EventsAllowed : 0)
            | (mJournalsAllowed ? JournalsAllowed : 0) | (mTodosAllowed ? TodosAllowed : 0);
}

void Notebook::setFlags(int flags)
{
    mVisible = flags & Visible;
    mReadOnly = flags & ReadOnly;
    mRunTimeOnly = flags & RunTimeOnly;
    mMaster = flags & Master;
    mEventsAllowed = flags & EventsAllowed;
    mJournalsAllowed = flags & JournalsAllowed;
    mTodosAllowed = flags & TodosAllowed;
}

} // namespace mKCal
