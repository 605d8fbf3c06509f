#ifndef EASGALITEM_H
#define EASGALITEM_H

#include "galitem.h"

// One global-address-list search result, with the status of its picture.
// D-Bus clients receive it as a plain GalItem, without that status.
class EasGalItem : public GalItem
{
public:
    // The GAL Status number of the entry's Picture element, as sent.
    int pictureStatus() const { return mPictureStatus; }
    void setPictureStatus(int status) { mPictureStatus = status; }

    void clear();

private:
    int mPictureStatus = 0;
};

#endif // EASGALITEM_H
