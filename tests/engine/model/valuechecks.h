#ifndef VALUECHECKS_H
#define VALUECHECKS_H

#include <QtTest>

// Checks that one field of a value class takes part in its equality and
// travels with copies and assignments. The change must move the field away
// from its default.
template<typename Value>
void verifyFieldIsCompared(void (*change)(Value &))
{
    const Value untouched;
    Value changed;
    change(changed);
    QVERIFY2(!(changed == untouched), "the changed field is left out of the comparison");

    const Value copied(changed);
    QVERIFY2(copied == changed, "the copy lost the field");
    Value assigned;
    assigned = changed;
    QVERIFY2(assigned == changed, "the assignment lost the field");

    Value cleared;
    cleared.clear();
    changed.clear();
    QVERIFY2(changed == cleared, "clear() left the field set");
}

// One text field of a value class, reached through its getter and setter.
template<typename Value>
struct TextField
{
    const char *name;
    QString (Value::*get)() const;
    void (Value::*set)(const QString &);
};

template<typename Value, std::size_t Count>
void verifyTextsNull(const Value &value, const TextField<Value> (&fields)[Count])
{
    for (const TextField<Value> &field : fields)
        QVERIFY2((value.*field.get)().isNull(), field.name);
}

// Sets one text and checks that no other text of the table changes with it,
// and that the text travels with a copy and goes with clear().
template<typename Value, std::size_t Count>
void verifyTextHasItsOwnField(const TextField<Value> (&fields)[Count], int index)
{
    const TextField<Value> &field = fields[index];
    Value value;
    (value.*field.set)(QStringLiteral("value"));
    for (const TextField<Value> &other : fields) {
        const QString expected = &other == &field ? QStringLiteral("value") : QString();
        QCOMPARE((value.*other.get)(), expected);
    }

    const Value copy(value);
    QCOMPARE((copy.*field.get)(), QStringLiteral("value"));
    value.clear();
    QVERIFY((value.*field.get)().isNull());
}

template<typename Value, std::size_t Count>
void addTextRows(const TextField<Value> (&fields)[Count])
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < Count; ++i)
        QTest::newRow(fields[i].name) << int(i);
}

#endif // VALUECHECKS_H
