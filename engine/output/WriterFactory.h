#pragma once

#include "output/MailWriter.h"
#include "output/OutputFormats.h"

#include <memory>

// The writer of a format: the one place that knows every writer.
std::unique_ptr<MailWriter> MakeMailWriter(OutputFormat format);
