#pragma once

#include "base/protocol/api_protocol.h"

#include <QString>

// A JSON value as the console shows it: objects as {key: value, ...}, arrays as [a, b], texts
// unquoted, null as the word null.
QString jsonToText(const Json &value);

// The text under `key` of an object, when there is one and it is a text.
std::optional<QString> jsonTextAt(const Json &object, const char *key);

// An optional result: the word null when there is none.
QString jsonToText(const std::optional<Json> &value);
