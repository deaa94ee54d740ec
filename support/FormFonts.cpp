/*
 * Goes over a form before its descendants and turns whole point sizes into the same number of
 * pixels, first in a widget's own font and then in the markup of a label. On macOS the one entry
 * point does nothing.
 */
#include "FormFonts.h"

#include <QLabel>
#include <QRegularExpression>

namespace {

// Only used where Lucida Grande itself is not installed.
void substituteLucidaGrande()
{
    static const bool done = [] {
        QFont::insertSubstitution(QStringLiteral("Lucida Grande"), QStringLiteral("DejaVu Sans Condensed"));
        return true;
    }();
    Q_UNUSED(done);
}

void usePixelSize(QWidget *widget)
{
    // A widget without a font of its own inherits from its parent, so it follows the parent's new
    // size and needs none itself.
    if (!widget->testAttribute(Qt::WA_SetFont))
        return;
    QFont font = widget->font();
    // The size is -1 when the font is already in pixels, so a second call changes nothing; 13 pt
    // becomes 13 px.
    if (font.pointSize() > 0) {
        font.setPixelSize(font.pointSize());
        widget->setFont(font);
    }
}

void usePixelSizeInText(QLabel *label)
{
    static const QRegularExpression pointSize(QStringLiteral("font-size:\\s*(\\d+)pt"));
    QString text = label->text();
    if (Qt::mightBeRichText(text) && text.contains(pointSize))
        label->setText(text.replace(pointSize, QStringLiteral("font-size:\\1px")));
}

} // namespace

void AdoptMacFontMetrics(QWidget *form)
{
#ifdef Q_OS_MACOS
    Q_UNUSED(form);
#else
    substituteLucidaGrande();
    // The form first: its children resolve their own sizes against it.
    usePixelSize(form);
    const QList<QWidget *> children = form->findChildren<QWidget *>();
    for (QWidget *widget : children) {
        usePixelSize(widget);
        if (auto *label = qobject_cast<QLabel *>(widget))
            usePixelSizeInText(label);
    }
#endif
}
