/*
 * Turns the disposition and the size of a Content-Disposition field into typed values and back.
 * Nothing is cached: type() and size() work their answers out of the base field's content and
 * "size" parameter at each call, and the setters write to those same places.
 */
#include "qmailmessagecontentdisposition.h"

QMailMessageContentDisposition::QMailMessageContentDisposition()
    : QMailMessageHeaderField("Content-Disposition", QByteArray(), {})
{
}

QMailMessageContentDisposition::QMailMessageContentDisposition(DispositionType type)
    : QMailMessageContentDisposition()
{
    setType(type);
}

QMailMessageContentDisposition::QMailMessageContentDisposition(const QByteArray &text)
    : QMailMessageHeaderField("Content-Disposition", text)
{
}

// Content and parameters are taken over as the field already holds them, not parsed again; only
// the name is replaced.
QMailMessageContentDisposition::QMailMessageContentDisposition(const QMailMessageHeaderField &field)
    : QMailMessageHeaderField(field)
{
    setId("Content-Disposition");
}

QMailMessageContentDisposition::DispositionType QMailMessageContentDisposition::type() const
{
    // Matching ignores letter case, so "INLINE" is Inline; empty content and any other word give
    // None.
    const QByteArray text = content().toLower();
    if (text == "inline")
        return Inline;
    if (text == "attachment")
        return Attachment;
    return None;
}

void QMailMessageContentDisposition::setType(DispositionType type)
{
    switch (type) {
    case Inline: setContent("inline"); break;
    case Attachment: setContent("attachment"); break;
    case None: setContent(QByteArray()); break;
    }
}

int QMailMessageContentDisposition::size() const
{
    // A missing parameter, or text that is no int, leaves ok false and gives -1.
    bool ok = false;
    const int value = parameter("size").toInt(&ok);
    return ok ? value : -1;
}

// A negative size removes the parameter, so setSize(-1) matches what size() answers without one; 0
// is written as "0".
void QMailMessageContentDisposition::setSize(int size)
{
    if (size < 0)
        removeParameter("size");
    else
        setParameter("size", QByteArray::number(size));
}
