#ifndef AIRSYNCOPTIONS_H
#define AIRSYNCOPTIONS_H

// The Options element of one Sync collection.
class AirSyncOptions
{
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
};

#endif // AIRSYNCOPTIONS_H
