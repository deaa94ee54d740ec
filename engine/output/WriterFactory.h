#pragma once

#include "output/Destination.h"
#include "output/MailWriter.h"
#include "output/OutputFormats.h"

#include <atomic>
#include <memory>

// The writer of a destination: the one place that knows every writer. A
// writer that waits for a server ends the wait as soon as *cancel is set
// (the run's Stop); the file formats are never kept waiting.
std::unique_ptr<MailWriter> MakeMailWriter(const Destination &destination, const std::atomic<bool> *cancel);
// The writer of a file format.
std::unique_ptr<MailWriter> MakeMailWriter(OutputFormat format);
