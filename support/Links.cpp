/*
 * Looks up one string in a property list: the file is read whole, parsed by libplist into a tree,
 * and the key is sought in the root dictionary. Each failure on the way ends in an empty QString,
 * so callers have one case to check. The tree is freed when the lookup returns.
 */
#include "Links.h"

#include "ResourcePaths.h"

#include <QFile>

#include <plist/plist.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace {

struct PlistDeleter
{
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// libplist takes a 32-bit length; a larger file cannot be a links file anyway.
PlistPtr parsePlistFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > std::numeric_limits<uint32_t>::max())
        return nullptr;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return nullptr;
    // The root stays null when the bytes do not parse, and the caller tests for that.
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    return PlistPtr(root);
}

QString stringValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return QString();
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(node, &length);
    if (!text || length > static_cast<uint64_t>(std::numeric_limits<qsizetype>::max()))
        return QString();
    return QString::fromUtf8(text, static_cast<qsizetype>(length));
}

} // namespace

QString ReadLinkFrom(const QString &plistPath, const QString &key)
{
    const PlistPtr root = parsePlistFile(plistPath);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return QString();
    // The item still belongs to the tree, so its text is copied into a QString before root is
    // destroyed.
    return stringValue(plist_dict_get_item(root.get(), key.toUtf8().constData()));
}

QString ReadLink(const QString &key)
{
    return ReadLinkFrom(LinksFilePath, key);
}
