#include "LicenseAgreement.h"

#include "MacPointSizes.h"
#include "ResourcePaths.h"

#include <QFile>
#include <QTextStream>

QLicenseAgreement::QLicenseAgreement(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    UseMacPointSizes(this);
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);

    QFile text(ResourcesPath + QStringLiteral("/Eula.txt"));
    if (text.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream stream(&text);
        AgreementTextEdit->setPlainText(stream.readAll());
    }
}
