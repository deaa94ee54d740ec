/*
 * Gives tests a links file built from key and value pairs, saved as an XML property list.
 */
#pragma once

#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

using LinkEntries = QList<QPair<QString, QString>>;

// Writes a links file the way a property-list editor saves one.
inline bool writeLinksFile(const QString &path, const LinkEntries &entries)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n<dict>\n";
    for (const auto &[key, value] : entries) {
        // Escaping keeps the XML well formed: "p=mf&lang=en" is stored as "p=mf&amp;lang=en".
        xml += "\t<key>" + key.toHtmlEscaped().toUtf8() + "</key>\n";
        xml += "\t<string>" + value.toHtmlEscaped().toUtf8() + "</string>\n";
    }
    xml += "</dict>\n</plist>\n";
    QFile file(path);
    // False if the file cannot be opened or accepts fewer bytes than given.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(xml) == xml.size();
}
