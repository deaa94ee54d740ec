/*
 * Exchanges the known pictures in labels for sharper ones as a window appears. An event filter on
 * the application catches Show events; for a window it goes through the labels, finds which
 * compiled-in picture each one shows and asks ArtworkFor for a pixmap at the window's pixel ratio.
 * UseSharpArtwork needs the QApplication to exist, since the filter is installed on it and owned
 * by it.
 */
#include "SharpArtwork.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

namespace {

// The pictures that forms and windows show in labels.
const char *const Pictures[] = {
    ":/images/img_Main.png",
    ":/images/img_About.png",
    ":/images/img_browseImage.png",
    ":/images/img_logo_progressbar.png",
    ":/images/img_SoftwareUpdate.png",
};

void sharpenLabels(QWidget *window)
{
    const qreal ratio = window->devicePixelRatioF();
    if (ratio <= 1.0)
        return;
    for (QLabel *label : window->findChildren<QLabel *>()) {
        const QPixmap shown = label->pixmap();
        // A pixmap already above ratio 1 is left alone, so a window shown a second time is not
        // worked on again.
        if (shown.isNull() || shown.devicePixelRatio() > 1.0)
            continue;
        // A picture loaded from the resources is shared through the pixmap
        // cache: the same picture has the same key.
        for (const char *picture : Pictures) {
            const QString name = QLatin1String(picture);
            if (QPixmap(name).cacheKey() == shown.cacheKey()) {
                label->setPixmap(ArtworkFor(name, ratio));
                break;
            }
        }
    }
}

class ArtworkSharpener : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow())
                sharpenLabels(widget);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QPixmap ArtworkFor(const QString &name, double devicePixelRatio)
{
    const QPixmap plain(name);
    if (devicePixelRatio <= 1.0 || plain.isNull())
        return plain;
    qreal sourceRatio = 1.0;
    // Gives the name back unchanged when there is no larger file.
    const QString larger = qt_findAtNxFile(name, devicePixelRatio, &sourceRatio);
    if (larger == name)
        return plain;
    // Drawn at the screen's own ratio: 1.5 takes the larger drawing made smaller.
    QPixmap sharp = QPixmap(larger).scaled(
        plain.size() * devicePixelRatio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // At ratio 1.5 a 100 by 40 picture has become 150 by 60 pixels; marked with that ratio, it
    // still fills 100 by 40 in the form.
    sharp.setDevicePixelRatio(devicePixelRatio);
    return sharp;
}

void UseSharpArtwork()
{
    static ArtworkSharpener *const sharpener = [] {
        auto *filter = new ArtworkSharpener(qApp);
        qApp->installEventFilter(filter);
        return filter;
    }();
    Q_UNUSED(sharpener);
}
