#pragma once

#include "mime/StoredProperties.h"

#include <QByteArrayView>

// Reads "flags" and "date-received" from the top dictionary of the XML
// property list Apple Mail writes after a message. Only these two keys with
// an <integer> value (or a <real> one for the date) are looked at; anything
// else, broken or truncated, is passed over.
StoredProperties ReadStoredProperties(QByteArrayView propertyList);
