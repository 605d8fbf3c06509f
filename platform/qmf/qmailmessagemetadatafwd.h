#ifndef QMAILMESSAGEMETADATAFWD_H
#define QMAILMESSAGEMETADATAFWD_H

// The kinds of a message, its content and the response it is, for code
// that needs them without the message classes.
class QMailMessageMetaDataFwd
{
public:
    enum MessageType { None = 0, Mms = 1, Sms = 4, Email = 8, Instant = 16, System = 32, AnyType = 0x3f };
    enum ContentType {
        UnknownContent = 0, NoContent = 1, PlainTextContent = 2, RichTextContent = 3, HtmlContent = 4,
        ImageContent = 5, AudioContent = 6, VideoContent = 7, MultipartContent = 8, SmilContent = 9,
        VoicemailContent = 10, VideomailContent = 11, VCardContent = 12, VCalendarContent = 13,
        ICalendarContent = 14, UserContent = 64
    };
    enum ResponseType {
        NoResponse = 0, Reply = 1, ReplyToAll = 2, Forward = 3, ForwardPart = 4, Redirect = 5, UnspecifiedResponse = 6
    };
};

#endif // QMAILMESSAGEMETADATAFWD_H
