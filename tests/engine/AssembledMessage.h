#pragma once

#include "FileError.h"
#include "applemail/MessageAssembler.h"

#include <QByteArray>
#include <QList>

// One message read and put back together on its own, with copies of
// everything: what a test compares with what a run wrote.
struct AssembledMessage
{
    bool readable = false; // false: the message file itself could not be read
    FileError error; // why, when it could not be read
    QByteArray text;
    QList<EmptyPart> emptyParts; // stubs that nothing filled
};

AssembledMessage AssembleMessage(const QByteArray &path, PartFileList &parts);
