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

#endif // VALUECHECKS_H
