#pragma once

#include <QByteArray>
#include <QString>

// Builds small Apple Mail stores on disk for tests.
class StoreBuilder
{
public:
    explicit StoreBuilder(const QString &root)
        : m_root(root)
    { }

    QString root() const { return m_root; }

    // An .emlx file as Apple Mail writes it: byte count, message, property list.
    static QByteArray emlx(const QByteArray &message);

    // Writes data to root + "/" + relativePath, creating the folders.
    QString write(const QString &relativePath, const QByteArray &data) const;
    QString writeMessage(const QString &relativePath, const QByteArray &message) const
    {
        return write(relativePath, emlx(message));
    }

private:
    QString m_root;
};

// A short message with a subject and a body.
QByteArray sampleMessage(const QByteArray &subject, const QByteArray &body = "Hello.\n");

// Reads a whole file; empty when it cannot be read.
QByteArray readAll(const QString &path);
