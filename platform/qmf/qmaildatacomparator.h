#ifndef QMAILDATACOMPARATOR_H
#define QMAILDATACOMPARATOR_H

namespace QMailDataComparator {

enum EqualityComparator { Equal, NotEqual };
// For a status mask: Includes matches when every bit of the mask is set,
// Excludes when none is. For a list of values: in the list, or not.
enum InclusionComparator { Includes, Excludes };
enum RelationComparator { LessThan, LessThanEqual, GreaterThan, GreaterThanEqual };
// Whether an object has the property at all, whatever its value.
enum PresenceComparator { Present, Absent };

} // namespace QMailDataComparator

#endif // QMAILDATACOMPARATOR_H
