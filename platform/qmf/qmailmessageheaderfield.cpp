/*
 * Holds a header field as a name, a content and a list of parameters, and converts it from and to
 * text. Parsing splits off parameters for two field names only; the lookups and changes then work
 * on the list, ignoring the case of parameter names, and toString() encodes the list again through
 * KMime.
 */
#include "qmailmessageheaderfield.h"

#include <KMime/HeaderParsing>
#include <KMime/Headers>

#include <QMap>

QMailMessageHeaderField::QMailMessageHeaderField(const QByteArray &name, const QByteArray &text)
    : mName(name)
{
    // parse() decides by mName whether to split, so the name has to be set first.
    parse(text);
}

QMailMessageHeaderField::QMailMessageHeaderField(const QByteArray &name, const QByteArray &content,
                                                 const QList<ParameterType> &parameters)
    : mName(name)
    , mContent(content)
    , mParameters(parameters)
{
}

// "text/plain; charset=utf-8" in a Content-Type splits at index 10 into the content "text/plain"
// and one parameter. In a field of another name, such as Subject, a ";" is ordinary text and
// everything stays in the content.
void QMailMessageHeaderField::parse(const QByteArray &text)
{
    // The content token never holds a ";"; what follows is a parameter list.
    const bool structured = mName.compare("Content-Type", Qt::CaseInsensitive) == 0
        || mName.compare("Content-Disposition", Qt::CaseInsensitive) == 0;
    const int separator = structured ? text.indexOf(';') : -1;
    mContent = (separator < 0 ? text : text.left(separator)).trimmed();
    mParameters.clear();
    if (separator < 0)
        return;
    // Kept in a local because the cursor points into its bytes while KMime reads them.
    const QByteArray list = text.mid(separator + 1);
    const char *cursor = list.constData();
    QMap<QString, QString> values;
    (void)KMime::HeaderParsing::parseParameterList(cursor, list.constData() + list.size(), values);
    // The map hands its entries out sorted by name, so the parameters' order in the text is not
    // kept. Values are held as UTF-8, which toString() relies on.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        mParameters.append(ParameterType(it.key().toLatin1(), it.value().toUtf8()));
}

QByteArray QMailMessageHeaderField::parameter(const QByteArray &name) const
{
    for (const ParameterType &parameter : mParameters) {
        if (parameter.first.compare(name, Qt::CaseInsensitive) == 0)
            return parameter.second;
    }
    return QByteArray();
}

// Replaces the first match in place, keeping its position and its name's spelling; a new name goes
// to the end.
void QMailMessageHeaderField::setParameter(const QByteArray &name, const QByteArray &value)
{
    for (ParameterType &parameter : mParameters) {
        if (parameter.first.compare(name, Qt::CaseInsensitive) == 0) {
            parameter.second = value;
            return;
        }
    }
    mParameters.append(ParameterType(name, value));
}

void QMailMessageHeaderField::removeParameter(const QByteArray &name)
{
    // Runs backwards so that a removal does not shift entries still to be checked; every match
    // goes, not just the first.
    for (int i = mParameters.size() - 1; i >= 0; --i) {
        if (mParameters.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
            mParameters.removeAt(i);
    }
}

QByteArray QMailMessageHeaderField::toString(bool includeName) const
{
    QByteArray text = includeName ? mName + ": " + mContent : mContent;
    // One KMime field for each parameter keeps the order of the list in the output.
    for (const ParameterType &parameter : mParameters) {
        // KMime quotes and, for non-ASCII values, RFC 2231 encodes.
        KMime::Headers::Generics::Parametrized field;
        field.setRFC2047Charset("UTF-8");
        field.setParameter(QString::fromLatin1(parameter.first), QString::fromUtf8(parameter.second));
        QByteArray encoded = field.as7BitString(false).trimmed();
        // A separator KMime may put in front is cut off, as one is added below.
        if (encoded.startsWith(';'))
            encoded = encoded.mid(1).trimmed();
        text += "; " + encoded;
    }
    return text;
}

// Letter case is ignored in the field name only; content and parameters must match exactly, the
// parameters' order included.
bool QMailMessageHeaderField::operator==(const QMailMessageHeaderField &other) const
{
    return mName.compare(other.mName, Qt::CaseInsensitive) == 0 && mContent == other.mContent
        && mParameters == other.mParameters;
}
