#ifndef APPTRANSLATOR_H
#define APPTRANSLATOR_H

#include <QTranslator>

// A catalogue of the screens that leaves the application with its engine.
class AppTranslator : public QTranslator
{
    Q_OBJECT
public:
    explicit AppTranslator(QObject *parent);
    ~AppTranslator() override;
};

#endif // APPTRANSLATOR_H
