/*
 * Holds one table row per output format and answers lookups by format or by name from it.
 * OutputPathFor() alone works without the table, turning the path a user gave into the one
 * written.
 */
#include "output/OutputFormats.h"

#include "FileIO.h"

namespace {

constexpr OutputFormatInfo Formats[] = {
    { OutputFormat::Rge, "rge", "archive", "Contents/PkgInfo", "rge OPIM" },
    { OutputFormat::Mbox, "mbox", "mbox folder", ".mailferry-output", "mbox\n" },
    { OutputFormat::Maildir, "maildir", "Maildir folder", ".mailferry-output", "maildir\n" },
};

} // namespace

std::span<const OutputFormatInfo> OutputFormats()
{
    return Formats;
}

const OutputFormatInfo &InfoOf(OutputFormat format)
{
    for (const OutputFormatInfo &info : Formats) {
        if (info.format == format)
            return info;
    }
    // Reached only for a value without a row; the reference returned must refer to something, so
    // the first row serves.
    return Formats[0];
}

std::optional<OutputFormat> OutputFormatNamed(QStringView name)
{
    // The comparison is exact and case-sensitive: "mbox" is found, "MBOX" gives nullopt.
    for (const OutputFormatInfo &info : Formats) {
        if (name == QLatin1StringView(info.name))
            return info.format;
    }
    return std::nullopt;
}

QString OutputFormatName(OutputFormat format)
{
    return QString::fromLatin1(InfoOf(format).name);
}

QString OutputKindName(OutputFormat format)
{
    return QString::fromLatin1(InfoOf(format).kindName);
}

QByteArray OutputPathFor(const QByteArray &destination, OutputFormat format)
{
    if (format == OutputFormat::Rge)
        return destination.endsWith(".rge") ? destination : destination + ".rge";
    return FileIO::withoutTrailingSlashes(destination);
}
