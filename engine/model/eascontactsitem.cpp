#include "eascontactsitem.h"

void EasContactsItem::clear()
{
    const EasGeneralItem ids(*this);
    // The assignment keeps longId and localStorageAccountId, the second one the rest.
    *this = EasContactsItem();
    EasGeneralItem::operator=(ids);
}
