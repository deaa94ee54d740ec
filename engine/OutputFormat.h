#pragma once

// What a conversion makes of a mail folder: the RGE archive (the default,
// "<name>.rge"), or a folder of standard mbox files, or a folder of maildirs.
// Neither of the last two gets a suffix added to its name.
enum class OutputFormat { Rge, Mbox, Maildir };
