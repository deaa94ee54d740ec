#include "output/AccountNaming.h"

QList<OutputName> AccountNaming::apply(const QList<OutputName> &names) const
{
    if (isEmpty())
        return names;
    QList<OutputName> renamed;
    QByteArray accountFolder; // the store folder of the account in hand
    QByteArray accountKey; // what the folders below it stand for
    for (qsizetype i = 0; i < names.size(); ++i) {
        const OutputName &name = names[i];
        if (i + 1 < names.size() && m_leftOut.contains(name.source))
            continue;
        const auto account = m_names.constFind(name.source);
        if (account != m_names.constEnd()) {
            accountFolder = name.source;
            // No store path holds a NUL byte: no store folder stands for this.
            const QByteArray given = account.value().isEmpty() ? name.name : account.value();
            accountKey = QByteArray("\0account\0", 9) + given;
            renamed.append({ accountKey, given });
        } else if (!accountFolder.isEmpty() && name.source.startsWith(accountFolder + '/')) {
            // Older versions of Mail keep an IMAP account's mailboxes in
            // ".imapmbox" folders, newer ones in ".mbox" folders: one mailbox.
            QByteArray below = name.source.mid(accountFolder.size());
            below.replace(".imapmbox/", ".mbox/");
            if (below.endsWith(".imapmbox"))
                below.chop(9), below.append(".mbox");
            renamed.append({ accountKey + below, name.name });
        } else {
            renamed.append(name);
        }
    }
    return renamed;
}
