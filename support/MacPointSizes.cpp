/*
 * Gives fonts and whole forms pixel sizes equal to their point sizes. UseMacPointSizes handles the
 * form and its descendants in one loop, while the two font functions serve code that builds a font
 * itself. Both ways in to Lucida Grande register its substitutes first, which happens once per
 * run.
 */
#include "MacPointSizes.h"

#include <QLabel>
#include <QRegularExpression>
#include <QWidget>

namespace {

void substituteLucidaGrande()
{
    static const bool done = [] {
        QFont::insertSubstitutions(QStringLiteral("Lucida Grande"),
            { QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Helvetica") });
        return true;
    }();
    Q_UNUSED(done);
}

// Rich text in a label may give its own sizes in points.
void usePixelSizeInText(QLabel *label)
{
    static const QRegularExpression pointSize(QStringLiteral("font-size:\\s*(\\d+)pt"));
    QString text = label->text();
    if (Qt::mightBeRichText(text) && text.contains(pointSize))
        label->setText(text.replace(pointSize, QStringLiteral("font-size:\\1px")));
}

} // namespace

QFont MacPointSized(QFont font, int points)
{
    font.setPixelSize(points);
    return font;
}

QFont MacSystemFont(int points)
{
    substituteLucidaGrande();
    return MacPointSized(QFont(QStringLiteral("Lucida Grande")), points);
}

void UseMacPointSizes(QWidget *form)
{
    substituteLucidaGrande();
    QList<QWidget *> widgets = form->findChildren<QWidget *>();
    widgets.prepend(form);
    for (QWidget *widget : std::as_const(widgets)) {
        // This comes before the font test because a label without its own font may still carry
        // sizes in its markup.
        if (auto *label = qobject_cast<QLabel *>(widget))
            usePixelSizeInText(label);
        if (!widget->testAttribute(Qt::WA_SetFont))
            continue;
        const int points = widget->font().pointSize();
        // A font that sets just a family or weight inherits its size. Writing a size into it would
        // cut it off from its parent's.
        if (points > 0 && (widget->font().resolveMask() & QFont::SizeResolved))
            widget->setFont(MacPointSized(widget->font(), points));
    }
}
