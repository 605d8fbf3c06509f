#include "easemailitem.h"

void EasEmailItem::clear()
{
    EasEmailItem empty;
    empty.mBodyPart.clear();
    *this = empty;
    // The assignment keeps longId and localStorageAccountId; this resets them too.
    EasGeneralItem::clear();
}
