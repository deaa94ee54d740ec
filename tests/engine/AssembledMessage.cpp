/*
 * Runs one message through a fresh assembler: start, read and, only if the read succeeded, build.
 * The results are copied out either way.
 */
#include "AssembledMessage.h"

AssembledMessage AssembleMessage(const QByteArray &path, PartFileList &parts)
{
    MessageAssembler assembler;
    AssembledMessage result;
    assembler.start();
    result.readable = assembler.read(path);
    if (result.readable)
        assembler.build(path, IsPartialMessage(path) ? parts.take(PartStem(path)) : QList<QByteArray>());
    result.error = assembler.error();
    result.text = assembler.text().join();
    result.emptyParts = assembler.emptyParts();
    return result;
}
