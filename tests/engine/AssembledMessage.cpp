#include "AssembledMessage.h"

AssembledMessage AssembleMessage(const QByteArray &path, PartFileList &parts)
{
    MessageAssembler assembler;
    AssembledMessage result;
    result.readable = assembler.assemble(path, parts);
    result.error = assembler.error();
    result.text = assembler.text().join();
    result.emptyParts = assembler.emptyParts();
    return result;
}
