#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>
#include <span>

// What a conversion makes of a mail folder: the RGE archive (the default,
// "<name>.rge"), or a folder of standard mbox files, or a folder of maildirs.
// Neither of the last two gets a suffix added to its name.
enum class OutputFormat { Rge, Mbox, Maildir };

// The one table of the formats: every name of a format, in the converter's
// options, the window's preferences and the texts, comes from here.
struct OutputFormatInfo
{
    OutputFormat format;
    const char *name; // "rge": --format and the stored choice
    const char *kindName; // "archive": how texts name the output
    // The file inside an output that says Mailferry wrote it in this format,
    // and its exact bytes: only such an output is ever replaced.
    const char *markerPath;
    QByteArrayView marker;
};

std::span<const OutputFormatInfo> OutputFormats();
const OutputFormatInfo &InfoOf(OutputFormat format);
// The format of a name in the table, or nothing.
std::optional<OutputFormat> OutputFormatNamed(QStringView name);

// "rge", "mbox" or "maildir".
QString OutputFormatName(OutputFormat format);
// "archive", "mbox folder", "Maildir folder": how messages name the output.
QString OutputKindName(OutputFormat format);

// The path the output of a destination gets: ".rge" added for the archive
// (unless the name ends in it), the folder without a trailing "/" for the
// other formats ("/" stays "/").
QByteArray OutputPathFor(const QByteArray &destination, OutputFormat format);
