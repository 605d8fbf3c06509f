#ifndef QMAILSORTKEY_H
#define QMAILSORTKEY_H

#include <QList>
#include <QPair>

// An order of query results: properties with their directions, the first
// deciding. The empty key orders by id.
template<class Key>
class QMailSortKey
{
public:
    typedef QPair<int, Qt::SortOrder> Argument;

    bool isEmpty() const { return mArguments.isEmpty(); }
    QList<Argument> arguments() const { return mArguments; }

    Key operator&(const Key &other) const
    {
        Key key = static_cast<const Key &>(*this);
        key.mArguments += other.mArguments;
        return key;
    }

protected:
    static Key sortBy(int property, Qt::SortOrder order)
    {
        Key key;
        key.mArguments.append(Argument(property, order));
        return key;
    }

private:
    QList<Argument> mArguments;
};

#endif // QMAILSORTKEY_H
