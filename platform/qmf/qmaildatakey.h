/*
 * Builds queries as small value trees: a derived Key calls leaf() to compare one property, and the
 * operators join or negate keys into new ones without changing their operands. The derived class
 * is the template argument, so the operators return that class and keys for different kinds of
 * objects do not mix. A node is empty, non-matching, a leaf or a combination, told apart by flags
 * and the list of sub keys. Code that translates a key reads this state back through the accessors
 * and walks down subKeys().
 */
#ifndef QMAILDATAKEY_H
#define QMAILDATAKEY_H

#include "qmaildatacomparator.h"

#include <QList>
#include <QVariantList>

// A query over stored objects: a leaf compares one property, a combination
// joins keys by and or or, and either can be negated. The store turns a key
// into an SQL condition. The empty key matches everything.
template<class Key>
class QMailDataKey
{
public:
    enum Operator { Equal, NotEqual, In, NotIn, Less, LessEqual, Greater, GreaterEqual, AllBits, NoBits };
    enum Combiner { NoCombiner, And, Or };

    struct Argument
    {
        // A value of the derived class's own property enum, so the number means something only
        // together with that class.
        int property = 0;
        Operator op = Equal;
        QVariantList values;
        bool operator==(const Argument &o) const { return property == o.property && op == o.op && values == o.values; }
    };

    bool isEmpty() const { return !mLeaf && mSubKeys.isEmpty() && !mNonMatching; }
    // Negated, the non-matching key matches everything, so this is false for it; isEmpty() is
    // false for it as well.
    bool isNonMatching() const { return mNonMatching && !mNegated; }
    bool isNegated() const { return mNegated; }
    Combiner combiner() const { return mCombiner; }
    bool isLeaf() const { return mLeaf; }
    // Holds a comparison only when isLeaf() is true; other keys return the default argument.
    Argument argument() const { return mArgument; }
    QList<Key> subKeys() const { return mSubKeys; }

    static Key nonMatchingKey()
    {
        Key key;
        key.mNonMatching = true;
        return key;
    }

    Key operator~() const
    {
        Key key = static_cast<const Key &>(*this);
        // Only the flag flips and the sub keys stay as they are, so negating twice gives back an
        // equal key.
        key.mNegated = !key.mNegated;
        return key;
    }
    Key operator&(const Key &other) const { return combine(other, And); }
    Key operator|(const Key &other) const { return combine(other, Or); }
    Key &operator&=(const Key &other) { return static_cast<Key &>(*this) = *this & other; }
    Key &operator|=(const Key &other) { return static_cast<Key &>(*this) = *this | other; }

    // Compares structure, not meaning: a & b and b & a are unequal because sub keys are compared
    // in order.
    bool operator==(const QMailDataKey &o) const
    {
        return mLeaf == o.mLeaf && mNegated == o.mNegated && mNonMatching == o.mNonMatching
            && mCombiner == o.mCombiner && mArgument == o.mArgument && mSubKeys == o.mSubKeys;
    }
    bool operator!=(const QMailDataKey &o) const { return !(*this == o); }

protected:
    static Key leaf(int property, Operator op, const QVariantList &values)
    {
        Key key;
        key.mLeaf = true;
        key.mArgument.property = property;
        key.mArgument.op = op;
        key.mArgument.values = values;
        return key;
    }
    template<class Id>
    static QVariantList idValues(const QList<Id> &ids)
    {
        QVariantList values;
        values.reserve(ids.size());
        for (const Id &id : ids)
            values.append(id.toULongLong());
        return values;
    }
    static Operator fromComparator(QMailDataComparator::EqualityComparator c) { return c == QMailDataComparator::Equal ? Equal : NotEqual; }
    static Operator fromComparator(QMailDataComparator::InclusionComparator c) { return c == QMailDataComparator::Includes ? In : NotIn; }
    static Operator fromComparator(QMailDataComparator::RelationComparator c)
    {
        switch (c) {
        case QMailDataComparator::LessThan: return Less;
        case QMailDataComparator::LessThanEqual: return LessEqual;
        case QMailDataComparator::GreaterThan: return Greater;
        case QMailDataComparator::GreaterThanEqual: return GreaterEqual;
        }
        return Equal;
    }

private:
    Key combine(const Key &other, Combiner combiner) const
    {
        const Key &self = static_cast<const Key &>(*this);
        // An empty key drops out of both combinations, so a query can start from a default key and
        // grow by &= or |=. This makes empty | a equal to a, not to everything.
        if (isEmpty())
            return other;
        if (other.isEmpty())
            return self;
        Key key;
        key.mCombiner = combiner;
        // Flatten runs of the same combiner so long chains stay shallow.
        for (const Key &part : {self, other}) {
            // (a & b) & c becomes one And of a, b and c, while (a | b) & c keeps a | b as a single
            // sub key. A negated group has to stay whole, since its negation covers all of it.
            if (!part.mLeaf && !part.mNegated && !part.mNonMatching && part.mCombiner == combiner)
                key.mSubKeys += part.mSubKeys;
            else
                key.mSubKeys.append(part);
        }
        return key;
    }

    bool mLeaf = false;
    bool mNegated = false;
    bool mNonMatching = false;
    Combiner mCombiner = NoCombiner;
    Argument mArgument;
    QList<Key> mSubKeys;
};

#endif // QMAILDATAKEY_H
