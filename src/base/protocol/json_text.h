#pragma once

#include "base/protocol/api_protocol.h"

#include <QString>

// A JSON value as the console shows it: objects as {key: value, ...}, arrays as [a, b], texts
// unquoted, null as the word null.
QString jsonToText(const Json &value);

// An optional result: the word null when there is none.
QString jsonToText(const std::optional<Json> &value);
