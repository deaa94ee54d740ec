#pragma once

#include <QByteArray>
#include <QByteArrayView>

// A message's mailbox follows from its folder alone, and the messages of one
// folder come one after the other: a writer works the mailbox out again only
// when the folder changes.
class FolderChange
{
public:
    // Whether sourcePath lies in another folder than the path before it
    // (true for the first path after reset()).
    bool changed(const QByteArray &sourcePath)
    {
        const QByteArrayView folder
            = QByteArrayView(sourcePath).first(qMax<qsizetype>(sourcePath.lastIndexOf('/'), 0));
        if (m_known && folder == m_folder)
            return false;
        m_folder = folder.toByteArray();
        m_known = true;
        return true;
    }
    void reset() { m_known = false; }

private:
    QByteArray m_folder;
    bool m_known = false;
};
