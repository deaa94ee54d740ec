#pragma once

#include <QString>

enum class UpdateKind { None, Minor, Major };

// Compares a fetched version line with the version of this build the way the
// update server's "1.0.0.0" lines are laid out: one digit each at positions
// 0, 2, 4 and 6. A position that holds no digit, or lies beyond the end,
// counts as 0. The first position where the fetched digit is greater decides:
// position 0 means a major update, the others a minor one. A smaller digit
// does not end the scan, so "0.5.0.0" is a minor update over "1.0.0.0".
UpdateKind CompareVersions(const QString &fetched, const QString &current);
