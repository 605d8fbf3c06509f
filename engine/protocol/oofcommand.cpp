/*
 * Carries one out-of-office exchange inside a Settings request. start() encodes the stored action
 * and state; handleFinished() parses the reply and, for a Get, lets takeState() rewrite the same
 * container that a Set sends. Both directions use the same three states: 0 is off, 1 is on without
 * a time range, 2 is on within one. The protocol's two external audiences are folded into one text
 * and two flags when read, and spread out again when written.
 */
#include "oofcommand.h"

#include "debugtools.h"
#include "eas.h"
#include "eastags.h"
#include "oofmessageitem.h"
#include "oofresponseparser.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>

namespace {

// The Z in the format is a plain letter and converts nothing, so the time has to be moved to UTC
// first: 10:00 at UTC+2 is written as 08:00:00.000Z.
QString protocolTime(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// A text without a zone is taken as local time before the conversion to UTC. One that cannot be
// parsed gives an invalid QDateTime, which protocolTime() turns into an empty string.
QDateTime readTime(const QString &text)
{
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

// The audience is named by an empty element rather than by a value, so callers pass its tag.
void writeMessage(RequestWriter &writer, quint32 audience, const OofMessageItem &message)
{
    writer.open(EasTag::SettingsOofMessage);
    writer.empty(audience);
    writer.text(EasTag::SettingsEnabled, message.getEnabled() ? QStringLiteral("1") : QStringLiteral("0"));
    // A reply that is off still carries its text, so that the server keeps
    // the user's and not an older one.
    if (message.getEnabled() || !message.getReplyMessage().isEmpty()) {
        writer.text(EasTag::SettingsReplyMessage, message.getReplyMessage());
        writer.text(EasTag::SettingsBodyType, message.getBodyType());
    }
    writer.close();
}

OofMessageItem newMessage(bool enabled, const QString &reply)
{
    OofMessageItem message;
    message.setEnabled(enabled);
    message.setReplyMessage(reply);
    return message;
}

void writeSet(RequestWriter &writer, const EasOofContainer &state)
{
    writer.open(EasTag::SettingsSet);
    // Off wins over a leftover time range: with oofEnabled() false the state is 0 even if
    // timeRangeEnabled() is true, and then neither times nor messages are written.
    const int oofState = !state.oofEnabled() ? 0 : state.timeRangeEnabled() ? 2 : 1;
    writer.number(EasTag::SettingsOofState, oofState);
    if (oofState == 2) {
        writer.text(EasTag::SettingsStartTime, protocolTime(state.startTime()));
        writer.text(EasTag::SettingsEndTime, protocolTime(state.endTime()));
    }
    if (oofState != 0) {
        // The internal reply is on whenever out-of-office is.
        writeMessage(writer, EasTag::SettingsAppliesToInternal, newMessage(true, state.internalMessage()));
        // Both external audiences get the same text. With the external reply on but not for
        // anyone, known goes out as 1 and unknown as 0; with it off, both are 0 whatever
        // externalMessageToAnyone() says.
        writeMessage(writer, EasTag::SettingsAppliesToExternalKnown,
                     newMessage(state.externalMessageEnabled(), state.externalMessage()));
        writeMessage(writer, EasTag::SettingsAppliesToExternalUnknown,
                     newMessage(state.externalMessageEnabled() && state.externalMessageToAnyone(),
                                state.externalMessage()));
    }
    writer.close();
}

} // namespace

OofCommand::OofCommand(quint64 accountId, int action, QObject *parent)
    : BaseProtocolCommand(accountId, parent)
    , mAction(action)
{
}

OofCommand::~OofCommand() = default;

EasOofContainer OofCommand::getOofState() const
{
    return mState;
}

void OofCommand::setOofState(const EasOofContainer &state)
{
    mState = state;
}

QByteArray OofCommand::encodeBody(int action, const EasOofContainer &state)
{
    if (action != Get && action != Set)
        return QByteArray();
    WbxmlEncoder encoder;
    RequestWriter writer(encoder);
    writer.open(EasTag::SettingsSettings);
    writer.open(EasTag::SettingsOof);
    if (action == Get) {
        writer.open(EasTag::SettingsGet);
        writer.text(EasTag::SettingsBodyType, QStringLiteral("Text"));
        writer.close();
    } else {
        writeSet(writer, state);
    }
    return encoder.encoded();
}

void OofCommand::start()
{
    QNetworkRequest request;
    if (!beginRequest(request, QLatin1String(ProtocolUtils::CommandSettings)))
        return;
    // mAction is a plain int, so a value outside the enum can get here; without this test the
    // empty array from encodeBody() would be posted.
    if (mAction != Get && mAction != Set) {
        qCCritical(eas) << "OOF Command type is undefined";
        endUnsent();
        return;
    }
    postBody(request, encodeBody(mAction, mState), "Sending OOF request command via POST:");
}

void OofCommand::stop()
{
    if (isActive())
        BaseProtocolCommand::stop();
}

void OofCommand::handleFinished(QNetworkReply *reply)
{
    OofResponseParser parser;
    if (!parseReply(reply, "Received OOF response command reply:", parser))
        return;
    qCDebug(eas) << "Successfully parsed OOF command response!";
    const int settingsStatus = parser.settingsStatus();
    // An undefined Settings status is no error and leaves the decision to the Oof status below.
    if (settingsStatus != Eas::SettingsStatusUndefined && settingsStatus != Eas::SettingsStatusSuccess) {
        qCWarning(eas) << "Settings command failed, status:" << settingsStatus;
        mStatus = settingsStatus;
        // The run ends with true although the server refused, because the reply itself was read;
        // the caller learns of the refusal from the status. mState is left as it was.
        end(true);
        return;
    }
    mStatus = parser.status();
    if (mAction == Get)
        takeState(parser);
    end(true);
}

void OofCommand::takeState(const OofResponseParser &parser)
{
    const int oofState = parser.getOofState();
    // A state other than 0 or 2 counts as on without a time range. The times are overwritten in
    // every state, and become invalid when their text cannot be read.
    mState.setOofEnabled(oofState != 0);
    mState.setTimeRangeEnabled(oofState == 2);
    mState.setStartTime(readTime(parser.getOofStartTime()));
    mState.setEndTime(readTime(parser.getOofEndTime()));
    const OofMessageItem *known = nullptr;
    const OofMessageItem *unknown = nullptr;
    // Without an internal message in the reply the internal values stay.
    const QList<OofMessageItem> messages = parser.getOofResponseMessages();
    // known and unknown point into this list, so it is held in a local that lives to the end of
    // the method. If an audience comes twice, its last message counts.
    for (const OofMessageItem &message : messages) {
        switch (message.getMessageType()) {
        case OofMessageItem::InternalMessage:
            mState.setInternalMessageEnabled(message.getEnabled());
            mState.setInternalMessage(message.getReplyMessage());
            break;
        case OofMessageItem::ExternalKnownMessage:
            known = &message;
            break;
        case OofMessageItem::ExternalUnknownMessage:
            unknown = &message;
            break;
        default:
            qCCritical(eas) << "We received unexpected type of OoF message" << int(message.getMessageType());
            break;
        }
    }
    const bool knownOn = known && known->getEnabled();
    const bool unknownOn = unknown && unknown->getEnabled();
    // An audience missing from the reply counts as off. Unknown on with known off still sets both
    // flags, so a Set of this same state would switch the known audience on too.
    mState.setExternalMessageEnabled(knownOn || unknownOn);
    mState.setExternalMessageToAnyone(unknownOn);
    // One text stands for both outside audiences: that of a reply that is on
    // wins over one the server merely keeps, as an older text.
    const OofMessageItem *text = knownOn ? known
            : unknownOn                  ? unknown
            : known && (!known->getReplyMessage().isEmpty() || !unknown) ? known
                                         : unknown;
    // text is null only when the reply had neither external message, and the earlier text then
    // stays. With both replies off, an empty known text gives way to the unknown one; if both have
    // a text, the known one is taken.
    if (text)
        mState.setExternalMessage(text->getReplyMessage());
}
