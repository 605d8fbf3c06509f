#ifndef QMAILMESSAGEHEADERFIELD_H
#define QMAILMESSAGEHEADERFIELD_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// A header field: its name, its content and, for the structured fields that
// have them (Content-Type, Content-Disposition), its parameters. Parameter
// values are held as given; RFC 2231 values of parsed text are decoded to
// UTF-8 bytes.
class QMailMessageHeaderField
{
public:
    typedef QPair<QByteArray, QByteArray> ParameterType;

    QMailMessageHeaderField() = default;
    // text is the field's value; for Content-Type and Content-Disposition
    // its parameters are read from it, other fields keep it whole.
    QMailMessageHeaderField(const QByteArray &name, const QByteArray &text);
    QMailMessageHeaderField(const QByteArray &name, const QByteArray &content,
                            const QList<ParameterType> &parameters);

    bool isNull() const { return mName.isEmpty(); }
    QByteArray id() const { return mName; }
    void setId(const QByteArray &name) { mName = name; }
    QByteArray content() const { return mContent; }
    void setContent(const QByteArray &content) { mContent = content; }

    // Parameter names compare without case.
    QByteArray parameter(const QByteArray &name) const;
    void setParameter(const QByteArray &name, const QByteArray &value);
    void removeParameter(const QByteArray &name);
    QList<ParameterType> parameters() const { return mParameters; }

    // The field as it goes into a header block, without the name unless
    // includeName; non-ASCII parameter values are RFC 2231 encoded.
    QByteArray toString(bool includeName = true) const;

    bool operator==(const QMailMessageHeaderField &other) const;

protected:
    void parse(const QByteArray &text);

private:
    QByteArray mName;
    QByteArray mContent;
    QList<ParameterType> mParameters;
};

#endif // QMAILMESSAGEHEADERFIELD_H
