/*
 * Writes test files in the layout of a mail store and reads them back. writeMessage() wraps a
 * message with emlx() and hands it to write(), which ends the program if the file cannot be
 * written in full.
 */
#include "StoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QByteArray StoreBuilder::emlx(const QByteArray &message)
{
    // The count covers the message alone, not the property list: 5 bytes give "5", nine blanks and
    // a line break.
    return QByteArray::number(message.size()).leftJustified(10, ' ') + '\n' + message
        + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
          "<plist version=\"1.0\">\n<dict>\n\t<key>flags</key>\n\t<integer>8590195713</integer>\n</dict>\n"
          "</plist>\n";
}

QString StoreBuilder::write(const QString &relativePath, const QByteArray &data) const
{
    const QString path = m_root + QLatin1Char('/') + relativePath;
    // Opening a file for writing does not create its folders.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray sampleMessage(const QByteArray &subject, const QByteArray &body)
{
    return "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: " + subject
        + "\nDate: Mon, 7 Dec 2015 10:00:00 +0100\n\n" + body;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
