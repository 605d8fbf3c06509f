#include "easemailitem.h"

#include <utility>

void EasEmailItem::clear()
{
    EasEmailItem empty;
    empty.mBodyPart.clear();
    *this = std::move(empty);
    // The assignment keeps longId and localStorageAccountId; this resets them too.
    EasGeneralItem::clear();
}
