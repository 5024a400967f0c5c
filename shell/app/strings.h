// The numbered string table (strings.cpp) and the formatting of its patterns.
#pragma once

#include <QString>
#include <QVariantList>

// The text of string id (empty when the table has none).
QString LoadStringRes(unsigned id);
bool HasStringRes(unsigned id);
// The table's ids are ascending and unique (a lookup relies on it).
bool StringTableIsSorted();
// printf-style: %s %d %i %u take the next argument, %1..%9 a numbered one,
// %% a percent sign. Arguments are only ever inserted, never interpreted.
QString FormatText(const QString& pattern, const QVariantList& args);
QString FormatStringRes(unsigned id, const QVariantList& args);
