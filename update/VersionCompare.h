#pragma once

#include <QString>

#include <array>
#include <optional>

enum class UpdateKind { None, Minor, Major };

// A version is exactly four unsigned decimal numbers joined by dots, such as
// "1.10.0.2". Each number has one to nine digits, so that it always fits.
using Version = std::array<quint32, 4>;

// The four numbers of text, or nothing when text is not exactly such a
// version (no blanks, signs or other characters around or inside it).
std::optional<Version> ParseVersion(const QString &text);

// What a fetched version line means for a build of version current: an
// update only when it is a version greater than current, compared number by
// number. A greater first number is a major update, any later one a minor.
// Anything else, older versions included, is no update.
UpdateKind CompareVersions(const QString &fetched, const QString &current);
