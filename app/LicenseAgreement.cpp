#include "LicenseAgreement.h"

#include "DesktopLook.h"
#include "MacPointSizes.h"
#include "ResourcePaths.h"
#include "ScreenFit.h"

#include <QFile>
#include <QTextStream>

QLicenseAgreement::QLicenseAgreement(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    UseMacPointSizes(this);
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    // Tab reaches the text (PageUp, PageDown and the arrows scroll it) and
    // both answers; "I Agree" keeps the focus it starts with.
    UseTabFocus({ AgreementTextEdit, DisagreeButton });
    setTabOrder(AgreementTextEdit, DisagreeButton);
    setTabOrder(DisagreeButton, AgreeButton);
    AgreeButton->setFocus();
    // Its sunken panel shows no focus in any style: a frame in the highlight
    // colour does, and only while the text has the focus.
    AgreementTextEdit->setStyleSheet(
        QStringLiteral("QTextEdit:focus { border: 2px solid palette(highlight); }"));

    QFile text(ResourcesPath + QStringLiteral("/Eula.txt"));
    if (text.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream stream(&text);
        AgreementTextEdit->setPlainText(stream.readAll());
    }
    // On a low screen the text scrolls in less room; the answers stay in view.
    FitToScreen(this, AgreementTextEdit);
}
