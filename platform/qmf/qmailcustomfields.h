#ifndef QMAILCUSTOMFIELDS_H
#define QMAILCUSTOMFIELDS_H

#include <QMap>
#include <QString>

// Named texts that accounts, folders and messages carry for their users.
class QMailCustomFields
{
public:
    // A null text when the field is missing.
    QString customField(const QString &name) const { return mCustomFields.value(name); }
    void setCustomField(const QString &name, const QString &value) { mCustomFields.insert(name, value); }
    void removeCustomField(const QString &name) { mCustomFields.remove(name); }
    QMap<QString, QString> customFields() const { return mCustomFields; }
    void setCustomFields(const QMap<QString, QString> &fields) { mCustomFields = fields; }

private:
    QMap<QString, QString> mCustomFields;
};

#endif // QMAILCUSTOMFIELDS_H
